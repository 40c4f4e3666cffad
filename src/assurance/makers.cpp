/*
 * Creates the assurance objects with plain new, a fresh one for each call; make_self_tests()
 * ignores its factory argument.
 */
#include "assurance/makers.h"

#include "assurance/fips_mode.h"
#include "assurance/integrity_check.h"
#include "assurance/self_tests.h"

namespace qel {

QELi_instance* make_self_tests(QELi_factory*) { return new QEL_crypto_self_tests(); }

QELi_integrity_check* make_integrity_check() { return new QEL_integrity_check(); }

QELi_instance* make_fips_mode() { return new QEL_fips_mode(); }

}  // namespace qel
