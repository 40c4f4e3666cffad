/*
 * Derives keys from passwords with PBKDF2 over HMAC-SHA-1, once for a fixed record and once for
 * separate buffers. Both forms check the module state and their pointers and open a context pair.
 * Then prepared_kdf loads the parameters into a new toolkit object and derive writes the key. The
 * algorithm id is stored last, so it changes only after a successful derivation.
 */
#include "crypto/pkcs5_hash_gen.h"

#include <cstring>
#include <limits>

#include "algorithms/context_pair.h"
#include "core/module_state.h"
#include "crypto/service_errors.h"
#include "toolkit/algorithm_ids.h"
#include "toolkit/key_derivation.h"

namespace {

using qel::throw_initialization;
namespace toolkit = qel::toolkit;

// Everything up to the derivation itself, shared by both forms.
// key_length above max_key_length is refused like a length the toolkit refuses.
toolkit::key_derivation_ptr prepared_kdf(toolkit::crypto_context& crypto, uint32_t iteration_count,
                                         uint32_t key_length, uint32_t max_key_length,
                                         const uint8_t* password, std::size_t password_length,
                                         const uint8_t* salt, std::size_t salt_length) {
  toolkit::key_derivation_ptr kdf;
  if (toolkit::failed(toolkit::key_derivation::create(crypto, toolkit::ids::pbkdf2_hmac_sha1, 0, kdf))) {
    throw_initialization("Failed to create KDF object");
  }
  if (toolkit::failed(kdf->set_iteration_count(iteration_count))) {
    throw_initialization("Failed to set iteration count");
  }
  // The limit is tested first: with the record's 512-byte field, 513 is refused without asking the
  // toolkit, while 512 goes on to set_key_length.
  if (key_length > max_key_length || toolkit::failed(kdf->set_key_length(key_length))) {
    throw_initialization("Failed to set key length");
  }
  if (toolkit::failed(kdf->set_password(password, password_length))) {
    throw_initialization("Failed to set password");
  }
  if (toolkit::failed(kdf->set_salt(salt, salt_length))) {
    throw_initialization("Failed to set salt");
  }
  return kdf;
}

// No length is passed here: the key length set in prepared_kdf decides how much is written, so out
// must have room for that many bytes.
void derive(toolkit::key_derivation& kdf, uint8_t* out) {
  if (toolkit::failed(kdf.derive(out))) {
    throw_initialization("Call to R_CR_derive_key() failed.\n");
  }
}

constexpr uint32_t record_key_capacity = sizeof(pkcs5_hash_record::derived_key);

}  // namespace

QEL_crypto_pkcs5_hash_gen::QEL_crypto_pkcs5_hash_gen(QELi_factory* outer) : factory_(qel::share, outer) {
  qel::require_operational();
}

QEL_crypto_pkcs5_hash_gen::~QEL_crypto_pkcs5_hash_gen() = default;

void QEL_crypto_pkcs5_hash_gen::derive_key(QELi_buffer* password, pkcs5_hash_record* record) {
  qel::require_operational();
  qel::require_pointer(password);
  qel::require_pointer(record);
  qel::context_pair pair;
  // The derived key must fit the record's field: a longer one is refused before
  // anything is written.
  const auto kdf =
      prepared_kdf(*pair.crypto, record->iteration_count, record->key_length, record_key_capacity,
                   password->data(), password->size(), record->salt, sizeof record->salt);
  // Clears the whole field, so a 32-byte key is followed by 480 zeros and not by the rest of an
  // earlier, longer key.
  std::memset(record->derived_key, 0, sizeof record->derived_key);
  derive(*kdf, record->derived_key);
  record->algorithm = toolkit::ids::pbkdf2_hmac_sha1;
}

void QEL_crypto_pkcs5_hash_gen::derive_key(QELi_buffer* password, QELi_buffer* salt, uint32_t iteration_count,
                                           uint32_t key_length, int32_t* algorithm,
                                           QELi_buffer* derived_key) {
  qel::require_operational();
  qel::require_pointer(password);
  qel::require_pointer(salt);
  qel::require_pointer(algorithm);
  qel::require_pointer(derived_key);
  qel::context_pair pair;
  // The output buffer is sized to fit the request, so the limit passed is the largest uint32_t and
  // only the toolkit can refuse a length.
  const auto kdf =
      prepared_kdf(*pair.crypto, iteration_count, key_length, std::numeric_limits<uint32_t>::max(),
                   password->data(), password->size(), salt->data(), salt->size());
  // The room must exist before derive writes through the raw pointer.
  derived_key->set_size(key_length, 0);
  derive(*kdf, derived_key->data());
  *algorithm = toolkit::ids::pbkdf2_hmac_sha1;
}
