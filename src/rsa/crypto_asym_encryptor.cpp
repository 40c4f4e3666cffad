/*
 * Encrypts and decrypts data longer than one RSA block by cutting it into chunks, each handled
 * separately by the same bound cipher. encrypt and decrypt forward to the var_pad methods with a
 * fixed overhead. An operation builds its own contexts, reads the DER key, binds a cipher to learn
 * the block size and then loops over the blocks. The record carries the algorithm id and plaintext
 * length beside the ciphertext, and decryption takes both from it; the overhead is not stored, so
 * the caller supplies it again.
 */
#include "rsa/crypto_asym_encryptor.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "algorithms/algorithm_table.h"
#include "algorithms/context_pair.h"
#include "core/module_state.h"
#include "core/require_pointer.h"
#include "core/stable_input.h"
#include "qel/error_codes.h"
#include "qel/exception.h"
#include "toolkit/algorithm_ids.h"
#include "toolkit/asymmetric_cipher.h"
#include "toolkit/key.h"
#include "toolkit/key_io.h"

namespace {

namespace tk = qel::toolkit;

// The least that PKCS #1 v1.5 encryption padding takes from each block: a 256-byte block leaves
// 245 bytes for data.
constexpr uint32_t pkcs1_overhead = 11;

// What every operation creates first: the context pair and an RSA key context.
struct key_context_set {
  // Declared before keys because the key context is created from pair.library; members are
  // destroyed in reverse order, so keys goes first.
  qel::context_pair pair;
  tk::key_context_ptr keys;

  key_context_set() {
    if (failed(tk::key_context::create(*pair.library, 0, tk::ids::rsa_pkcs1, keys))) {
      qel::throw_initialization("Unable to create key context");
    }
  }
};

int32_t find_algorithm(const char16_t* algorithm) {
  const std::optional<int32_t> id = qel::lookup_algorithm(algorithm);
  if (!id) {
    qel::throw_initialization("Invalid algorithm passed");
  }
  return *id;
}

[[noreturn]] void throw_invalid_key() {
  throw QEL_crypto_invalid_key_exception("Key data is invalid failed to create key", qel::error_invalid_key);
}

// A wrong ciphertext size, a negative stored length and a failed block all end here, so the caller
// cannot tell them apart.
[[noreturn]] void throw_decrypt_failure() {
  throw QEL_crypto_decryption_exception("Decrypt failure", qel::error_decryption);
}

[[noreturn]] void throw_encrypt_failure() {
  throw QEL_crypto_encryption_exception("Failed to encrypt data", qel::error_encryption);
}

// Equality is refused too: the chunk size is block_size - overhead, so it would be 0 and
// encryption would divide by it, while a larger overhead would wrap.
void check_overhead(uint32_t overhead, uint32_t block_size) {
  if (overhead >= block_size) {
    throw QEL_invalid_parameter_exception("padding overhead must be smaller than the block size",
                                          qel::error_invalid_parameter);
  }
}

// The cipher of one operation, bound to its key: steps create, init, block size.
// size_only binds no more than the modulus length, for get_block_sizes.
struct bound_cipher {
  tk::asymmetric_cipher_ptr cipher;
  uint32_t block_size = 0;

  // Callers declare the set and the key object before the bound_cipher, so both outlive the cipher
  // made from them.
  bound_cipher(key_context_set& set, int32_t id, tk::asymmetric_operation operation,
               const tk::key_object& key, bool size_only = false) {
    if (failed(tk::asymmetric_cipher::create(*set.pair.crypto, id, operation, cipher))) {
      qel::throw_initialization("Failed to create cryptographic object");
    }
    if (failed(size_only ? cipher->init_block_size_only(key) : cipher->init(key))) {
      qel::throw_initialization("Failed to initialize cryptographic object");
    }
    // A size of 0 counts as failure because decryption divides the ciphertext size by it.
    if (failed(cipher->block_size(block_size)) || block_size == 0) {
      qel::throw_initialization("Failed to get block size");
    }
  }
};

tk::key_object_ptr read_public_key(key_context_set& set, QELi_buffer* key) {
  tk::key_object_ptr object;
  if (failed(tk::read_public_key_der(*set.keys, key->data(), key->size(), object))) {
    throw_invalid_key();
  }
  return object;
}

}  // namespace

QEL_crypto_asym_encryptor::QEL_crypto_asym_encryptor(QELi_factory* factory) : factory_(qel::share, factory) {
  qel::require_operational();
}

QEL_crypto_asym_encryptor::~QEL_crypto_asym_encryptor() = default;

void QEL_crypto_asym_encryptor::encrypt(QELi_buffer* key, QELi_buffer* input, QELi_crypto_enc_data* record,
                                        const char16_t* algorithm) {
  qel::require_operational();
  encrypt_var_pad(key, input, record, pkcs1_overhead, algorithm);
}

void QEL_crypto_asym_encryptor::decrypt(QELi_buffer* key, QELi_crypto_enc_data* record, QELi_buffer* output) {
  qel::require_operational();
  decrypt_var_pad(key, record, pkcs1_overhead, output);
}

void QEL_crypto_asym_encryptor::get_block_sizes(QELi_buffer* key, uint32_t* block_size,
                                                uint32_t* maximum_input, const char16_t* algorithm) {
  qel::require_operational();
  qel::require_pointer(key);
  qel::require_pointer(algorithm);
  qel::require_pointer(block_size);
  qel::require_pointer(maximum_input);
  key_context_set set;
  const int32_t id = find_algorithm(algorithm);
  const tk::key_object_ptr public_key = read_public_key(set, key);
  // Nothing is encrypted here, so binding the size alone is enough. The maximum input is per
  // block, not a limit on what encrypt accepts.
  const bound_cipher bound(set, id, tk::asymmetric_operation::public_encrypt, *public_key, true);
  *block_size = bound.block_size;
  *maximum_input = bound.block_size - pkcs1_overhead;
}

int32_t QEL_crypto_asym_encryptor::algorithm_id(const char16_t* algorithm) {
  qel::require_operational();
  qel::require_pointer(algorithm);
  // The lookup does not use the set, but constructing it first means a failed context creation is
  // reported before an unknown algorithm name.
  key_context_set set;
  return find_algorithm(algorithm);
}

void QEL_crypto_asym_encryptor::encrypt_var_pad(QELi_buffer* key, QELi_buffer* input,
                                                QELi_crypto_enc_data* record, uint32_t overhead,
                                                const char16_t* algorithm) {
  qel::require_operational();
  qel::require_pointer(key);
  qel::require_pointer(input);
  qel::require_pointer(record);
  qel::require_pointer(algorithm);
  key_context_set set;
  const int32_t id = find_algorithm(algorithm);
  const tk::key_object_ptr public_key = read_public_key(set, key);
  const bound_cipher bound(set, id, tk::asymmetric_operation::public_encrypt, *public_key);
  const uint32_t b = bound.block_size;
  check_overhead(overhead, b);

  QELi_buffer* data = record->encrypted_data();
  // Taken before data is resized, and told about data, because the caller may pass the record's
  // own buffer as input.
  const qel::stable_input plain(*input, {data});
  const uint32_t n = plain.size();
  const uint32_t chunk = b - overhead;
  // Rounds up to whole chunks: with b 256 and overhead 11, chunk is 245, so 500 bytes need 3
  // blocks and 768 bytes of ciphertext. Empty input gives 0 blocks. The 64-bit type keeps count *
  // b from wrapping before it is compared with the limit.
  const uint64_t count = n / chunk + (n % chunk != 0 ? 1 : 0);
  // The ciphertext size and the plaintext length must fit the record's fields.
  if (count * b > std::numeric_limits<uint32_t>::max() || n > static_cast<uint32_t>(INT32_MAX)) {
    throw_encrypt_failure();
  }
  data->set_size(static_cast<uint32_t>(count * b), 0);
  const uint8_t* in = plain.data();
  uint32_t done = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t len = std::min(chunk, n - done);
    // Goes in as the room available and comes back as the size written. A block of another size is
    // refused because decryption steps through the ciphertext in strides of b.
    std::size_t written = b;
    if (failed(bound.cipher->encrypt(in + done, len, data->data() + i * b, written)) || written != b) {
      throw_encrypt_failure();
    }
    done += len;
  }
  // Stored only after every block has succeeded, so a failed call leaves these two fields as they
  // were.
  record->set_algorithm(id);
  record->set_plaintext_length(static_cast<int32_t>(n));
}

void QEL_crypto_asym_encryptor::decrypt_var_pad(QELi_buffer* key, QELi_crypto_enc_data* record,
                                                uint32_t overhead, QELi_buffer* output) {
  qel::require_operational();
  qel::require_pointer(key);
  qel::require_pointer(record);
  qel::require_pointer(output);
  key_context_set set;
  tk::key_object_ptr private_key;
  if (failed(tk::read_private_key_der(*set.keys, key->data(), key->size(), private_key))) {
    throw_invalid_key();
  }
  const bound_cipher bound(set, record->algorithm(), tk::asymmetric_operation::private_decrypt, *private_key);
  const uint32_t b = bound.block_size;
  check_overhead(overhead, b);

  const qel::stable_input ciphertext(*record->encrypted_data(), {output});
  const uint32_t m = ciphertext.size();
  const int32_t stored_length = record->plaintext_length();
  const uint32_t count = m / b;
  const uint32_t chunk = b - overhead;
  // A partial last block would be read past the ciphertext's end.
  if (m % b != 0 || stored_length < 0) {
    throw_decrypt_failure();
  }
  // The cast is exact because negative values were refused above. L alone fixes the output size,
  // whatever the blocks yield.
  const auto L = static_cast<uint32_t>(stored_length);
  output->set_size(L, 0);
  uint8_t* out = output->data();
  if (L != 0) {
    std::memset(out, 0, L);  // bytes that no block fills stay zero
  }
  uint32_t produced = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Never more than what is left of the output.
    const uint32_t expected = std::min(chunk, L - produced);
    // Passed by reference as the room left for this block. With L 500 and chunk 245, full blocks
    // get 245, 245 and then 10.
    std::size_t length = expected;
    tk::input_rejection rejection;
    tk::status s = bound.cipher->decrypt(ciphertext.data() + static_cast<std::size_t>(i) * b, b,
                                         out + produced, length, rejection);
    // Only a rejection of the input leads to a second attempt, made from the same start with b - 1
    // bytes; other failures go straight to the throw. length is reset because the first call could
    // have changed it, and s then holds the second outcome alone.
    if (failed(s) && rejection != tk::input_rejection::none) {
      length = expected;
      s = bound.cipher->decrypt(ciphertext.data() + static_cast<std::size_t>(i) * b, b - 1, out + produced,
                                length, rejection);
    }
    if (failed(s)) {
      throw_decrypt_failure();
    }
    // Advances by what the block really gave, so after a short block the next one's bytes follow
    // directly instead of starting at a multiple of chunk.
    produced += static_cast<uint32_t>(length);
  }
}
