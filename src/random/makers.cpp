#include "random/makers.h"

#include "random/crypto_asym_encryptor.h"
#include "random/crypto_asym_key_gen.h"
#include "random/crypto_random_gen.h"
#include "random/entropy_choice.h"
#include "random/rdrand32.h"

namespace qel {

QELi_instance* make_asym_encryptor(QELi_factory* outer) {
  return static_cast<QELi_crypto_asym_encryptor_var_pad*>(new QEL_crypto_asym_encryptor(outer));
}

QELi_instance* make_asym_key_gen(QELi_factory* outer, bool fips_key_generation) {
  return static_cast<QELi_crypto_asym_key_gen2*>(new QEL_crypto_asym_key_gen(outer, fips_key_generation));
}

QELi_rand_source* make_random_gen(QELi_factory* outer) { return new QEL_crypto_random_gen(outer); }

QELi_rand_entropy* make_entropy_source() { return choose_entropy_source<QEL_rdrand32>(); }

}  // namespace qel
