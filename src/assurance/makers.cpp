#include "assurance/makers.h"

#include "assurance/fips_mode.h"

namespace qel {

QELi_instance* make_self_tests(QELi_factory*) { return nullptr; }

QELi_integrity_check* make_integrity_check() { return nullptr; }

QELi_instance* make_fips_mode() { return new QEL_fips_mode(); }

}  // namespace qel
