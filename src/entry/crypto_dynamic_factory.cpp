#include "entry/crypto_dynamic_factory.h"

#include "core/interface_name.h"
#include "disk/makers.h"
#include "entry/crypto_dynamic_info.h"
#include "entry/crypto_lib_factory.h"
#include "entry/integrity_lib_factory.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "random/makers.h"

QEL_crypto_dynamic_factory::QEL_crypto_dynamic_factory(QELi_factory* system_factory) {
  if (system_factory == nullptr) {
    throw QEL_initialization_exception("QEL_crypto_dynamic_factory: null system_factory",
                                       qel::error_initialization);
  }
  try {
    entropy_ = qel::make_entropy_source();
    add_factory(new QEL_crypto_lib_factory());
    add_factory(new QEL_integrity_lib_factory(this));
  } catch (...) {
    QEL_crypto_dynamic_factory::shutdown();  // the destructor does not run for a failed constructor
    throw;
  }
}

QEL_crypto_dynamic_factory::~QEL_crypto_dynamic_factory() { QEL_crypto_dynamic_factory::shutdown(); }

void QEL_crypto_dynamic_factory::shutdown() {
  // The member is cleared before the release, so a second shutdown, such as the destructor's after
  // an explicit one, cannot release the source twice.
  if (QELi_rand_entropy* source = entropy_) {
    entropy_ = nullptr;
    source->release();
  }
  QEL_factory::shutdown();
  disk_algs_.clear();
}

QELi_instance* QEL_crypto_dynamic_factory::create_own(const qel::requested_name& name, QELi_factory*) {
  namespace names = qel::names;
  if (name.is(names::rand_entropy)) {
    if (entropy_ == nullptr) {
      return nullptr;
    }
    entropy_->add_ref();
    return entropy_;
  }
  if (name.is(names::rand_entropy_fips)) {
    return nullptr;  // recognised, never served
  }
  if (name.is(names::crypto_disk_algs)) {
    return disk_algs_.acquire([] { return qel::make_disk_algs(0); });
  }
  if (name.is(names::crypto_disk_paths)) {
    try {
      return qel::make_disk_paths();
    } catch (const QEL_exception&) {
      return nullptr;  // refused in the module error state
    }
  }
  if (name.is(names::crypto_info)) {
    return new QEL_crypto_dynamic_info();
  }
  return nullptr;
}
