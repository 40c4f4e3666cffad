#include "demo.h"

void demo_platform(QELi_factory*) {}
