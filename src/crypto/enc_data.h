// The encrypted-data record: a ciphertext with its algorithm id and plaintext length.
#ifndef QEL_CRYPTO_ENC_DATA_H
#define QEL_CRYPTO_ENC_DATA_H

#include <cstdint>

#include "core/buffer.h"
#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/crypto.h"
#include "qel/factory.h"

/// Served as "class QELi_crypto_enc_data", also in the error state. Owns its
/// ciphertext buffer (wiped when freed) for its whole life.
class QEL_crypto_enc_data final : public QEL_object<QEL_crypto_enc_data, QELi_crypto_enc_data> {
 public:
  /// Throws QEL_initialization_exception 0xCC000007 "Invalid factory parameter." for a
  /// null factory and "Failed to create tyv buffer instance" when the buffer cannot be
  /// made.
  explicit QEL_crypto_enc_data(QELi_factory* outer);
  QEL_crypto_enc_data(const QEL_crypto_enc_data&) = delete;
  QEL_crypto_enc_data& operator=(const QEL_crypto_enc_data&) = delete;

  int32_t set_plaintext_length(int32_t length) override;
  int32_t plaintext_length() override;
  void set_algorithm(int32_t id) override;
  int32_t algorithm() override;
  QELi_buffer* encrypted_data() override;

  ~QEL_crypto_enc_data() override;

 private:
  QEL_interface_ptr<QELi_factory> factory_;
  QEL_buffer* data_ = nullptr;
  int32_t plaintext_length_ = 0;
  int32_t algorithm_ = 0;
};

#endif
