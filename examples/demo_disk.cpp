#include "demo.h"

void demo_disk(QELi_factory*) {}
