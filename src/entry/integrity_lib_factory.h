// The factory of the integrity check and the FIPS-mode object.
#ifndef QEL_ENTRY_INTEGRITY_LIB_FACTORY_H
#define QEL_ENTRY_INTEGRITY_LIB_FACTORY_H

#include "core/factory.h"
#include "core/instance_cache.h"
#include "core/interface_ptr.h"
#include "qel/assurance.h"

/// Serves the cached integrity check and FIPS-mode objects. Holds a reference to
/// its owner.
class QEL_integrity_lib_factory : public QEL_factory {
 public:
  explicit QEL_integrity_lib_factory(QELi_factory* owner);
  /// The base's shutdown, then the cached integrity check is dropped.
  void shutdown() override;
  ~QEL_integrity_lib_factory() override;

 protected:
  QELi_instance* create_own(const qel::requested_name& name, QELi_factory* outer) override;

 private:
  QEL_interface_ptr<QELi_factory> owner_;
  QEL_instance_cache<QELi_integrity_check> integrity_check_;
};

#endif
