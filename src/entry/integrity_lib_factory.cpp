/*
 * Answers the integrity check from a cache and asks the maker for a FIPS-mode object on each
 * request, keeping none here; shutdown clears the cache after the base has shut down, and the
 * destructor runs it again.
 */
#include "entry/integrity_lib_factory.h"

#include "assurance/makers.h"
#include "core/interface_name.h"
#include "qel/interface_names.h"

QEL_integrity_lib_factory::QEL_integrity_lib_factory(QELi_factory* owner) : owner_(qel::share, owner) {}

QEL_integrity_lib_factory::~QEL_integrity_lib_factory() { QEL_integrity_lib_factory::shutdown(); }

void QEL_integrity_lib_factory::shutdown() {
  QEL_factory::shutdown();
  integrity_check_.clear();
}

QELi_instance* QEL_integrity_lib_factory::create_own(const qel::requested_name& name, QELi_factory*) {
  if (name.is(qel::names::integrity_check)) {
    return integrity_check_.acquire([] { return qel::make_integrity_check(); });
  }
  if (name.is(qel::names::fips_mode)) {
    return qel::make_fips_mode();
  }
  return nullptr;
}
