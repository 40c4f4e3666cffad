#ifndef FIXTURE_BESIDE_H
#define FIXTURE_BESIDE_H
#include "qel/public.h"
#endif
