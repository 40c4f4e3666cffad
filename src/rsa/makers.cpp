/*
 * Builds the RSA encryptor and key generator and returns each as an instance pointer, letting
 * constructor exceptions pass through to the caller.
 */
#include "rsa/makers.h"

#include "rsa/crypto_asym_encryptor.h"
#include "rsa/crypto_asym_key_gen.h"

namespace qel {

QELi_instance* make_asym_encryptor(QELi_factory* outer) {
  return static_cast<QELi_crypto_asym_encryptor_var_pad*>(new QEL_crypto_asym_encryptor(outer));
}

QELi_instance* make_asym_key_gen(QELi_factory* outer, bool fips_key_generation) {
  return static_cast<QELi_crypto_asym_key_gen2*>(new QEL_crypto_asym_key_gen(outer, fips_key_generation));
}

}  // namespace qel
