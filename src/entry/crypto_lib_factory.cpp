#include "entry/crypto_lib_factory.h"

#include "assurance/makers.h"
#include "core/buffer.h"
#include "core/interface_name.h"
#include "crypto/makers.h"
#include "entry/platform_lib_factory.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "random/makers.h"
#include "rsa/makers.h"

// The platform factory takes a reference back to this one, so the two keep each other alive until
// shutdown takes the chain down; a release alone does not end the pair.
QEL_crypto_lib_factory::QEL_crypto_lib_factory() { add_factory(new QEL_platform_lib_factory(this)); }

QEL_crypto_lib_factory::~QEL_crypto_lib_factory() { QEL_crypto_lib_factory::shutdown(); }

void QEL_crypto_lib_factory::shutdown() {
  QEL_factory::shutdown();
  random_gen_.clear();
}

QELi_instance* QEL_crypto_lib_factory::create_own(const qel::requested_name& name, QELi_factory* outer) {
  namespace names = qel::names;
  const auto is = [name](const char* served) { return name.is(served); };
  try {
    if (is(names::buffer)) {
      return new QEL_buffer(1);
    }
    if (is(names::crypto_self_tests)) {
      return qel::make_self_tests(outer);
    }
    if (is(names::crypto_asym_encryptor) || is(names::crypto_asym_encryptor_var_pad)) {
      return qel::make_asym_encryptor(outer);
    }
    if (is(names::crypto_asym_key_gen) || is(names::crypto_asym_key_gen2)) {
      return qel::make_asym_key_gen(outer, is_fips_mode());
    }
    if (is(names::crypto_digest_gen)) {
      return qel::make_digest_gen(outer);
    }
    if (is(names::crypto_digest_stream)) {
      return qel::make_digest_stream(outer);
    }
    if (is(names::crypto_enc_data)) {
      return qel::make_enc_data(outer);
    }
    if (is(names::crypto_pkcs5_hash_gen2)) {
      return qel::make_pkcs5_hash_gen(outer, true);
    }
    if (is(names::crypto_pkcs5_hash_gen)) {
      return qel::make_pkcs5_hash_gen(outer, false);
    }
    if (is(names::crypto_sym_encryptor)) {
      return qel::make_sym_encryptor(outer);
    }
    if (is(names::rand_source)) {
      return random_gen_.acquire([outer] { return qel::make_random_gen(outer); });
    }
    if (is(names::crypto_pkcs8_to_binary_converter)) {
      return qel::make_pkcs8_converter();
    }
  } catch (const QEL_exception&) {
    // A constructor that refuses (the module error state, a failed set-up) makes
    // the request answer null.
  }
  return nullptr;
}
