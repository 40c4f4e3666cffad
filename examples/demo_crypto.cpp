#include "demo.h"

void demo_crypto(QELi_factory*) {}
