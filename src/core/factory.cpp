/*
 * Resolves a name through the sub-factories first and its own names last, so an added sub-factory
 * can override what create_own serves.
 */
#include "core/factory.h"

QEL_factory::~QEL_factory() { QEL_factory::shutdown(); }

void QEL_factory::shutdown() {
  for (uint32_t i = 0; i < count_; ++i) {
    if (QELi_factory* sub = subs_[i]) {
      sub->shutdown();
      sub->release();
      subs_[i] = nullptr;
    }
  }
  // With the count at zero, the destructor's call after an explicit shutdown releases nothing
  // twice.
  count_ = 0;
}

QELi_instance* QEL_factory::create_interface(const char* name, QELi_factory* outer) {
  if (outer == nullptr) {
    // Sub-factories thus receive the outermost factory, not their immediate parent.
    outer = this;
  }
  for (uint32_t i = 0; i < count_; ++i) {
    if (QELi_factory* sub = subs_[i]) {
      if (QELi_instance* got = sub->create_interface(name, outer)) {
        return got;
      }
    }
  }
  return create_own(qel::requested_name(name), outer);
}

bool QEL_factory::add_factory(QELi_factory* sub) {
  if (count_ >= max_sub_factories) {
    return false;
  }
  subs_[count_++] = sub;
  return true;
}

QELi_instance* QEL_factory::create_own(const qel::requested_name&, QELi_factory*) { return nullptr; }
