// Password hashing: PBKDF2 with HMAC-SHA-1 (RFC 8018, 5.2) behind two interfaces.
#ifndef QEL_CRYPTO_PKCS5_HASH_GEN_H
#define QEL_CRYPTO_PKCS5_HASH_GEN_H

#include <cstdint>

#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/crypto.h"
#include "qel/factory.h"

/// Served as "class QELi_crypto_pkcs5_hash_gen" (record form) and "class
/// QELi_crypto_pkcs5_hash_gen2" (buffer form); both parts share one count, so a
/// reference taken through one may be released through the other. Construction
/// throws QEL_exception 0xCC000009 in the error state.
class QEL_crypto_pkcs5_hash_gen final
    : public QEL_object<QEL_crypto_pkcs5_hash_gen, QELi_crypto_pkcs5_hash_gen, QELi_crypto_pkcs5_hash_gen2> {
 public:
  explicit QEL_crypto_pkcs5_hash_gen(QELi_factory* outer);
  QEL_crypto_pkcs5_hash_gen(const QEL_crypto_pkcs5_hash_gen&) = delete;
  QEL_crypto_pkcs5_hash_gen& operator=(const QEL_crypto_pkcs5_hash_gen&) = delete;

  /// Record form. A key length above 512 (the size of the derived-key field) is
  /// refused with "Failed to set key length" before anything is derived, leaving the
  /// record untouched.
  void derive_key(QELi_buffer* password, pkcs5_hash_record* record) override;
  /// Buffer form.
  void derive_key(QELi_buffer* password, QELi_buffer* salt, uint32_t iteration_count, uint32_t key_length,
                  int32_t* algorithm, QELi_buffer* derived_key) override;

  ~QEL_crypto_pkcs5_hash_gen() override;

 private:
  QEL_interface_ptr<QELi_factory> factory_;
};

#endif
