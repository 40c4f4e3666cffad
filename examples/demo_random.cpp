#include "demo.h"

void demo_random(QELi_factory*) {}
