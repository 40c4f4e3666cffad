// The factory of the cryptographic services; also the root of every tree.
#ifndef QEL_ENTRY_CRYPTO_LIB_FACTORY_H
#define QEL_ENTRY_CRYPTO_LIB_FACTORY_H

#include "core/factory.h"
#include "core/instance_cache.h"
#include "qel/random.h"

/// Serves buffers, the cryptographic services and the cached random generator. Its
/// chain starts with a platform factory owned by it.
class QEL_crypto_lib_factory : public QEL_factory {
 public:
  QEL_crypto_lib_factory();
  /// The base's shutdown, then the cached random generator is dropped.
  void shutdown() override;
  ~QEL_crypto_lib_factory() override;
  /// This library never runs in FIPS mode.
  virtual bool is_fips_mode() { return false; }

 protected:
  QELi_instance* create_own(const qel::requested_name& name, QELi_factory* outer) override;

 private:
  QEL_instance_cache<QELi_rand_source> random_gen_;
};

#endif
