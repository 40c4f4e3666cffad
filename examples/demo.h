// The parts of the demo, one per subsystem; each prints what it shows.
#ifndef QEL_EXAMPLES_DEMO_H
#define QEL_EXAMPLES_DEMO_H

#include "qel/qel.h"

void demo_core(QELi_factory* root);
void demo_crypto(QELi_factory* root);
void demo_random(QELi_factory* root);
void demo_assurance(QELi_factory* root);
void demo_disk(QELi_factory* root);
void demo_platform(QELi_factory* root);

/// Prints a label and the bytes in hex.
void print_hex(const char* label, const uint8_t* data, uint32_t n);

#endif
