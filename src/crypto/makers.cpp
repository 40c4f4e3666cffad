#include "crypto/makers.h"

#include "crypto/digest_gen.h"
#include "crypto/digest_stream.h"
#include "crypto/enc_data.h"
#include "crypto/pkcs5_hash_gen.h"
#include "crypto/pkcs8_converter.h"
#include "crypto/sym_encryptor.h"

namespace qel {

QELi_instance* make_digest_gen(QELi_factory* outer) {
  return static_cast<QELi_crypto_digest_gen*>(new QEL_crypto_digest_gen(outer));
}

QELi_instance* make_digest_stream(QELi_factory* outer) {
  return static_cast<QELi_crypto_digest_stream*>(new QEL_crypto_digest_stream(outer));
}

QELi_instance* make_enc_data(QELi_factory* outer) {
  return static_cast<QELi_crypto_enc_data*>(new QEL_crypto_enc_data(outer));
}

QELi_instance* make_sym_encryptor(QELi_factory* outer) {
  return static_cast<QELi_crypto_sym_encryptor*>(new QEL_crypto_sym_encryptor(outer));
}

// The same object is built for either flag value; the flag only decides which of its two interface
// parts the returned pointer refers to.
QELi_instance* make_pkcs5_hash_gen(QELi_factory* outer, bool second_interface) {
  auto* object = new QEL_crypto_pkcs5_hash_gen(outer);
  if (second_interface) {
    return static_cast<QELi_crypto_pkcs5_hash_gen2*>(object);
  }
  return static_cast<QELi_crypto_pkcs5_hash_gen*>(object);
}

QELi_instance* make_pkcs8_converter() {
  return static_cast<QELi_crypto_pkcs8_to_binary_converter*>(new QEL_crypto_pkcs8_to_binary_converter());
}

}  // namespace qel
