// RSA-2048 key-pair generation and key export.
#ifndef QEL_RSA_CRYPTO_ASYM_KEY_GEN_H
#define QEL_RSA_CRYPTO_ASYM_KEY_GEN_H

#include <cstdint>

#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/buffer.h"
#include "qel/factory.h"
#include "qel/random.h"

/// Generates RSA key pairs (2048 bits, exponent 65537, two primes) into two buffers
/// that hold them in PKCS #1 DER, and exports them. Each generation seeds the key
/// generation's random state with 256 bytes of the factory tree's random generator.
/// One caller at a time.
class QEL_crypto_asym_key_gen final : public QEL_object<QEL_crypto_asym_key_gen, QELi_crypto_asym_key_gen2> {
 public:
  /// Throws QEL_exception 0xCC000009 in the error state; QEL_initialization_exception
  /// 0xCC000007 "Invalid factory parameter" for a null factory, "Failed to create
  /// random source" when the factory serves no random generator, "Failed to create
  /// tyv buffer instance" when a key buffer cannot be made.
  QEL_crypto_asym_key_gen(QELi_factory* factory, bool fips_key_generation);
  QEL_crypto_asym_key_gen(const QEL_crypto_asym_key_gen&) = delete;
  QEL_crypto_asym_key_gen& operator=(const QEL_crypto_asym_key_gen&) = delete;
  ~QEL_crypto_asym_key_gen() override;

  void generate_key_pair() override;
  QELi_buffer* get_public_key() override;
  QELi_buffer* get_private_key() override;
  void wipe_keys() override;
  /// The whole encoding, however long (the key buffers may hold any key).
  void export_public_key(int32_t format, QELi_buffer* output) override;
  void export_private_key(int32_t format, QELi_buffer* output) override;

 private:
  // Declared in the order of acquisition, so they are released the other way round.
  QEL_interface_ptr<QELi_factory> factory_;
  QEL_interface_ptr<QELi_rand_source> random_;
  QEL_interface_ptr<QELi_buffer> private_key_;
  QEL_interface_ptr<QELi_buffer> public_key_;
  bool fips_key_generation_;
};

#endif
