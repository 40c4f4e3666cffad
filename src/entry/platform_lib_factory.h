// The factory of the platform objects.
#ifndef QEL_ENTRY_PLATFORM_LIB_FACTORY_H
#define QEL_ENTRY_PLATFORM_LIB_FACTORY_H

#include "core/factory.h"
#include "core/interface_ptr.h"

/// Serves events, mutexes and thread managers. Holds a reference to its owner.
class QEL_platform_lib_factory : public QEL_factory {
 public:
  explicit QEL_platform_lib_factory(QELi_factory* owner);
  ~QEL_platform_lib_factory() override;

 protected:
  QELi_instance* create_own(const qel::requested_name& name, QELi_factory* outer) override;

 private:
  QEL_interface_ptr<QELi_factory> owner_;
};

#endif
