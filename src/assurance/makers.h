// Construction of the assurance objects, for the factories.
#ifndef QEL_ASSURANCE_MAKERS_H
#define QEL_ASSURANCE_MAKERS_H

#include "qel/assurance.h"
#include "qel/factory.h"

namespace qel {
QELi_instance* make_self_tests(QELi_factory* outer);
QELi_integrity_check* make_integrity_check();
QELi_instance* make_fips_mode();
}  // namespace qel

#endif
