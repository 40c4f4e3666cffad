// The factory of the entropy source, the disk-algorithm catalogue, the answer to
// which path its tables take and the information object; it carries the second
// half of the tree.
#ifndef QEL_ENTRY_CRYPTO_DYNAMIC_FACTORY_H
#define QEL_ENTRY_CRYPTO_DYNAMIC_FACTORY_H

#include "core/factory.h"
#include "core/instance_cache.h"
#include "qel/disk.h"
#include "qel/random.h"

/// Chooses its entropy source when built and keeps it until shutdown; caches the
/// disk-algorithm catalogue (unrestricted). Its chain holds a cryptographic-services
/// factory and an integrity factory owned by it.
class QEL_crypto_dynamic_factory : public QEL_factory {
 public:
  /// Throws QEL_initialization_exception 0xCC000007 when system_factory is null; the
  /// argument is not stored.
  explicit QEL_crypto_dynamic_factory(QELi_factory* system_factory);
  /// Drops the entropy source, shuts the chain down, drops the catalogue.
  void shutdown() override;
  ~QEL_crypto_dynamic_factory() override;

 protected:
  QELi_instance* create_own(const qel::requested_name& name, QELi_factory* outer) override;

 private:
  QELi_rand_entropy* entropy_ = nullptr;
  QEL_instance_cache<QELi_crypto_disk_algs> disk_algs_;
};

#endif
