// Small helpers for the services' failures.
#ifndef QEL_CRYPTO_SERVICE_ERRORS_H
#define QEL_CRYPTO_SERVICE_ERRORS_H

#include "algorithms/context_pair.h"
#include "qel/exception.h"

namespace qel {

/// Throws QEL_invalid_parameter_exception 0xCC000003 "null pointer" when p is null:
/// null buffers, records and names are outside the services' contracts.
template <class T>
T* require_pointer(T* p) {
  if (p == nullptr) {
    throw QEL_invalid_parameter_exception("null pointer", error_invalid_parameter);
  }
  return p;
}

}  // namespace qel

#endif
