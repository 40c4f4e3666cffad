/*
 * Keeps a ciphertext buffer together with two numbers, the algorithm id and the plaintext length,
 * which are stored as given. The buffer is created with the record and released with it.
 */
#include "crypto/enc_data.h"

#include <new>

#include "algorithms/context_pair.h"

QEL_crypto_enc_data::QEL_crypto_enc_data(QELi_factory* outer) : factory_(qel::share, outer) {
  if (!factory_) {
    qel::throw_initialization("Invalid factory parameter.");
  }
  data_ = new (std::nothrow) QEL_buffer(1);
  if (data_ == nullptr) {
    qel::throw_initialization("Failed to create tyv buffer instance");
  }
}

QEL_crypto_enc_data::~QEL_crypto_enc_data() {
  if (data_ != nullptr) {
    data_->release();
    data_ = nullptr;
  }
}

int32_t QEL_crypto_enc_data::set_plaintext_length(int32_t length) {
  plaintext_length_ = length;
  return plaintext_length_;
}

int32_t QEL_crypto_enc_data::plaintext_length() { return plaintext_length_; }

void QEL_crypto_enc_data::set_algorithm(int32_t id) { algorithm_ = id; }

int32_t QEL_crypto_enc_data::algorithm() { return algorithm_; }

// Adds no reference, so the pointer is borrowed from the record and must not be released by the
// caller.
QELi_buffer* QEL_crypto_enc_data::encrypted_data() { return data_; }
