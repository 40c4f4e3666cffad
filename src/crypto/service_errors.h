// Small helpers for the services' failures.
#ifndef QEL_CRYPTO_SERVICE_ERRORS_H
#define QEL_CRYPTO_SERVICE_ERRORS_H

#include "algorithms/context_pair.h"
#include "core/require_pointer.h"
#include "qel/exception.h"

#endif
