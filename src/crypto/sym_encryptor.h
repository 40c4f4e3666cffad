// The symmetric encryptor: AES-256 (CBC, CFB128, ECB) into and out of an
// encrypted-data record, with the IV derived from a caller's seed.
#ifndef QEL_CRYPTO_SYM_ENCRYPTOR_H
#define QEL_CRYPTO_SYM_ENCRYPTOR_H

#include <cstdint>

#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/crypto.h"
#include "qel/factory.h"

/// Served as "class QELi_crypto_sym_encryptor". Holds its outer factory and asks it
/// for the IV buffer of every call. Construction throws QEL_exception 0xCC000009 in
/// the error state.
class QEL_crypto_sym_encryptor final
    : public QEL_object<QEL_crypto_sym_encryptor, QELi_crypto_sym_encryptor> {
 public:
  explicit QEL_crypto_sym_encryptor(QELi_factory* outer);
  QEL_crypto_sym_encryptor(const QEL_crypto_sym_encryptor&) = delete;
  QEL_crypto_sym_encryptor& operator=(const QEL_crypto_sym_encryptor&) = delete;

  void encrypt(const char16_t* algorithm, QELi_buffer* key, QELi_buffer* plaintext,
               QELi_crypto_enc_data* record, QELi_buffer* iv_seed) override;
  void decrypt(QELi_buffer* key, QELi_crypto_enc_data* record, QELi_buffer* plaintext,
               QELi_buffer* iv_seed) override;
  int32_t key_length(int32_t algorithm_id) override;
  int32_t key_length_by_name(const char16_t* algorithm) override;
  int32_t algorithm_id(const char16_t* algorithm) override;

  /// iv = AES-256-ECB under key of the seed (null reads as empty) cut or zero-padded
  /// to n bytes, n = length_hint when above 1, else the key's size. Throws as encrypt
  /// does (0xCC000009, 0xCC000007, 0xCC060002, 0xCC060003).
  void derive_iv(int32_t length_hint, QELi_buffer* key, QELi_buffer* iv_seed, QELi_buffer* iv);

  ~QEL_crypto_sym_encryptor() override;

 private:
  QEL_interface_ptr<QELi_factory> factory_;
};

#endif
