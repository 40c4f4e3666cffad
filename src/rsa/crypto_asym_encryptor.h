// Block-wise RSA encryption of buffers into encrypted-data records.
#ifndef QEL_RSA_CRYPTO_ASYM_ENCRYPTOR_H
#define QEL_RSA_CRYPTO_ASYM_ENCRYPTOR_H

#include <cstdint>

#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/factory.h"
#include "qel/random.h"

/// Encrypts any number of bytes with an RSA public key (PKCS #1 DER) in chunks of
/// (block size - overhead) bytes, one modulus-sized block per chunk, and decrypts
/// such records with the private key. Holds no state between calls; safe to use from
/// several threads.
class QEL_crypto_asym_encryptor final
    : public QEL_object<QEL_crypto_asym_encryptor, QELi_crypto_asym_encryptor_var_pad> {
 public:
  /// Throws QEL_exception 0xCC000009 in the error state; factory may be null.
  explicit QEL_crypto_asym_encryptor(QELi_factory* factory);
  QEL_crypto_asym_encryptor(const QEL_crypto_asym_encryptor&) = delete;
  QEL_crypto_asym_encryptor& operator=(const QEL_crypto_asym_encryptor&) = delete;
  ~QEL_crypto_asym_encryptor() override;

  void encrypt(QELi_buffer* key, QELi_buffer* input, QELi_crypto_enc_data* record,
               const char16_t* algorithm) override;
  void decrypt(QELi_buffer* key, QELi_crypto_enc_data* record, QELi_buffer* output) override;
  void get_block_sizes(QELi_buffer* key, uint32_t* block_size, uint32_t* maximum_input,
                       const char16_t* algorithm) override;
  int32_t algorithm_id(const char16_t* algorithm) override;
  /// An overhead not smaller than the block size throws QEL_invalid_parameter_exception
  /// 0xCC000003, and a ciphertext of more than 2^32 - 1 bytes (or an input of more
  /// than 2^31 - 1 bytes) "Failed to encrypt data", both before the record changes.
  void encrypt_var_pad(QELi_buffer* key, QELi_buffer* input, QELi_crypto_enc_data* record, uint32_t overhead,
                       const char16_t* algorithm) override;
  /// The output is sized to the record's plaintext length and zero where no block
  /// filled it. A ciphertext that is not whole blocks, or a negative plaintext length,
  /// is a "Decrypt failure" that leaves the output untouched; an overhead not smaller
  /// than the block size throws QEL_invalid_parameter_exception 0xCC000003.
  void decrypt_var_pad(QELi_buffer* key, QELi_crypto_enc_data* record, uint32_t overhead,
                       QELi_buffer* output) override;

 private:
  QEL_interface_ptr<QELi_factory> factory_;
};

#endif
