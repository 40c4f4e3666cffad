#ifndef FIXTURE_THROUGH_H
#define FIXTURE_THROUGH_H
#include "core/uses.h"
#endif
