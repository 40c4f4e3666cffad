#include <cstdio>

#include "demo.h"
#include "qel/qel.hpp"

void demo_assurance(QELi_factory* root) {
  auto fips = qel::create<QELi_fips_mode>(root, qel::names::fips_mode);
  std::printf("%-22s%u\n", "FIPS mode:", fips ? fips->is_fips_mode() : 0u);
}
