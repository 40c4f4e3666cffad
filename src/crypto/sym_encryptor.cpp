/*
 * Encrypts a buffer into an encrypted-data record and decrypts it again, and answers queries about
 * algorithm ids and key lengths. Both directions build a key object and a cipher in a context pair
 * of their own, then have derive_iv compute the IV from the key and the caller's seed. The IV is
 * not stored in the record, so decryption needs the same key and seed. The record carries the
 * algorithm id from encrypt to decrypt.
 */
#include "crypto/sym_encryptor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "algorithms/algorithm_table.h"
#include "algorithms/context_pair.h"
#include "core/buffer.h"
#include "core/interface_ptr.h"
#include "core/module_state.h"
#include "core/stable_input.h"
#include "crypto/service_errors.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "toolkit/algorithm_ids.h"
#include "toolkit/secret_key.h"
#include "toolkit/symmetric_cipher.h"

namespace {

using qel::throw_initialization;
namespace toolkit = qel::toolkit;

// A refused key has its own exception type and code, so a caller can tell it from the other set-up
// failures.
toolkit::secret_key_ptr make_key(toolkit::library_context& library, QELi_buffer* key) {
  toolkit::secret_key_ptr out;
  if (toolkit::failed(toolkit::secret_key::create(library, key->data(), key->size(), out))) {
    throw QEL_crypto_invalid_key_exception("Failed to create key object, invalid data",
                                           qel::error_invalid_key);
  }
  return out;
}

toolkit::symmetric_cipher_ptr make_cipher(toolkit::crypto_context& crypto, int32_t id) {
  toolkit::symmetric_cipher_ptr out;
  if (toolkit::failed(toolkit::symmetric_cipher::create(crypto, id, 0, out))) {
    throw_initialization("Failed to create the cryptographic object");
  }
  return out;
}

void set_padding(toolkit::symmetric_cipher& cipher, bool on) {
  if (toolkit::failed(cipher.set_padding(on))) {
    throw_initialization("Unable to set padding mode");
  }
}

uint32_t block_size(const toolkit::symmetric_cipher& cipher) {
  uint32_t b = 0;
  if (toolkit::failed(cipher.block_size(b))) {
    throw_initialization("Failed to get block size");
  }
  return b;
}

// The outer factory may be the caller's own: anything but a buffer counts as none.
// The library's own buffer is what usually arrives, once per call.
QEL_interface_ptr<QELi_buffer> request_iv_buffer(QELi_factory* factory) {
  QEL_interface_ptr<QELi_buffer> iv(qel_request<QELi_buffer, QEL_buffer>(factory, qel::names::buffer));
  if (!iv) {
    throw_initialization("Failed to create TYV buffer");
  }
  return iv;
}

// extend hands back the start of the n added bytes, which are then cleared; for n = 0 the buffer
// is not touched.
void append_zeros(QELi_buffer& buffer, uint32_t n) {
  if (n != 0) {
    std::memset(buffer.extend(n), 0, n);
  }
}

// The ECB id is not accepted, so both key length queries refuse it even though derive_iv works
// with that mode.
bool is_aes_256_with_key_length(int32_t id) {
  return id == toolkit::ids::aes_256_cbc || id == toolkit::ids::aes_256_cfb;
}

constexpr int32_t aes_256_key_length = 32;

}  // namespace

QEL_crypto_sym_encryptor::QEL_crypto_sym_encryptor(QELi_factory* outer) : factory_(qel::share, outer) {
  qel::require_operational();
}

QEL_crypto_sym_encryptor::~QEL_crypto_sym_encryptor() = default;

void QEL_crypto_sym_encryptor::derive_iv(int32_t length_hint, QELi_buffer* key, QELi_buffer* iv_seed,
                                         QELi_buffer* iv) {
  qel::require_operational();
  qel::require_pointer(key);
  qel::require_pointer(iv);
  qel::context_pair pair;
  QEL_interface_ptr<QEL_buffer> work;
  try {
    work.reset(new QEL_buffer(1));
  } catch (const std::bad_alloc&) {
    throw_initialization("Failed to create TYV buffer");
  }
  // A hint of 16 gives n = 16. A hint of 1 or less gives the key's size, so a cipher that reports
  // a block size of 1 gets 32 IV bytes from a 32-byte key.
  const uint32_t n = length_hint > 1 ? static_cast<uint32_t>(length_hint) : key->size();
  // The seed adjusted to n bytes: cut, or padded with zeros (storage reserved once).
  work->reserve(std::max(n, iv_seed != nullptr ? iv_seed->size() : 0u), 0);
  // For n = 16, a 5-byte seed gets 11 zeros appended and a 20-byte seed loses its last 4 bytes.
  if (iv_seed != nullptr) {
    work->assign_buffer(iv_seed);
    if (work->size() < n) {
      append_zeros(*work.get(), n - work->size());
    } else if (work->size() > n) {
      work->set_size(n, 1);
    }
  } else {
    // Without a seed the input is n zeros, so the IV depends on the key and n alone.
    work->assign(nullptr, 0);
    append_zeros(*work.get(), n);
  }
  const auto secret = make_key(*pair.library, key);
  const auto cipher = make_cipher(*pair.crypto, toolkit::ids::aes_256_ecb);
  // With padding off the result is as long as the input, which is all the room iv gets. In return
  // n must be a multiple of the 16-byte AES block.
  set_padding(*cipher, false);
  // ECB has no chaining value, hence the null IV of length 0.
  if (toolkit::failed(cipher->encrypt_init(*secret, nullptr, 0))) {
    throw_initialization("Unable to initialize encryption object");
  }
  iv->set_size(n, 0);
  std::size_t written = n;
  if (toolkit::failed(cipher->encrypt(work->data(), n, iv->data(), written))) {
    throw QEL_crypto_encryption_exception("Failed to encrypt data", qel::error_encryption);
  }
  iv->set_size(static_cast<uint32_t>(written), 1);
}

void QEL_crypto_sym_encryptor::encrypt(const char16_t* algorithm, QELi_buffer* key, QELi_buffer* plaintext,
                                       QELi_crypto_enc_data* record, QELi_buffer* iv_seed) {
  qel::require_operational();
  qel::require_pointer(algorithm);
  qel::require_pointer(key);
  qel::require_pointer(plaintext);
  qel::require_pointer(record);
  qel::context_pair pair;
  const auto id = qel::lookup_algorithm(algorithm);
  if (!id) {
    throw_initialization("Invalid algorithm passed");
  }
  const auto secret = make_key(*pair.library, key);
  const auto cipher = make_cipher(*pair.crypto, *id);
  const uint32_t b = block_size(*cipher);
  set_padding(*cipher, true);
  const auto iv = request_iv_buffer(factory_.get());
  // The block size serves as the length hint; decrypt passes it in the same way, which is what
  // makes both sides arrive at the same IV.
  derive_iv(static_cast<int32_t>(b), key, iv_seed, iv.get());
  if (toolkit::failed(cipher->encrypt_init(*secret, iv->data(), iv->size()))) {
    throw_initialization("Unable to initialize encryption object");
  }
  QELi_buffer* out = record->encrypted_data();
  // Taken before out is resized and told about out, because the cipher reads the input only after
  // that resize.
  const qel::stable_input in(*plaintext, {out});
  // The capacity plaintext size + b must fit the buffer's 32-bit size, the plaintext
  // length the record's signed field.
  if (in.size() > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw QEL_crypto_encryption_exception("Failed to encrypt data", qel::error_encryption);
  }
  // Padding adds at most one block: with b = 16, 20 bytes of plaintext reserve 36 and fill 32 of
  // them in CBC mode.
  const uint32_t capacity = in.size() + b;
  out->set_size(capacity, 0);
  std::size_t written = capacity;
  if (toolkit::failed(cipher->encrypt(in.data(), in.size(), out->data(), written))) {
    throw QEL_crypto_encryption_exception("Failed to encrypt data", qel::error_encryption);
  }
  out->set_size(static_cast<uint32_t>(written), 1);
  // Written only after the cipher has succeeded; decrypt chooses its cipher by this id.
  record->set_algorithm(*id);
  record->set_plaintext_length(static_cast<int32_t>(in.size()));
}

void QEL_crypto_sym_encryptor::decrypt(QELi_buffer* key, QELi_crypto_enc_data* record, QELi_buffer* plaintext,
                                       QELi_buffer* iv_seed) {
  qel::require_operational();
  qel::require_pointer(key);
  qel::require_pointer(record);
  qel::require_pointer(plaintext);
  qel::context_pair pair;
  const auto secret = make_key(*pair.library, key);
  const auto cipher = make_cipher(*pair.crypto, record->algorithm());
  set_padding(*cipher, true);
  const uint32_t b = block_size(*cipher);
  const auto iv = request_iv_buffer(factory_.get());
  derive_iv(static_cast<int32_t>(b), key, iv_seed, iv.get());
  if (toolkit::failed(cipher->decrypt_init(*secret, iv->data(), iv->size()))) {
    throw_initialization("Unable to initialize decryption object");
  }
  const qel::stable_input in(*record->encrypted_data(), {plaintext});
  // Removing the padding can only shorten the data, so the ciphertext's size is room enough. The
  // final size comes from the cipher, not from the plaintext length kept in the record.
  const uint32_t capacity = in.size();
  plaintext->set_size(capacity, 0);
  std::size_t written = capacity;
  if (toolkit::failed(cipher->decrypt(in.data(), in.size(), plaintext->data(), written))) {
    // Whatever the cause, no byte of this call or of an earlier one stays readable.
    plaintext->wipe();
    throw QEL_crypto_decryption_exception("Decrypt failure", qel::error_decryption);
  }
  plaintext->set_size(static_cast<uint32_t>(written), 1);
}

int32_t QEL_crypto_sym_encryptor::key_length(int32_t algorithm_id) {
  qel::require_operational();
  if (!is_aes_256_with_key_length(algorithm_id)) {
    throw_initialization("Unsupported algorithm");
  }
  return aes_256_key_length;
}

int32_t QEL_crypto_sym_encryptor::key_length_by_name(const char16_t* algorithm) {
  qel::require_operational();
  qel::require_pointer(algorithm);
  const auto id = qel::lookup_algorithm(algorithm);
  if (!id) {
    throw_initialization("Invalid algorithm passed");
  }
  // A name can be known to the table and still have no key length here, so the two cases give
  // different messages.
  if (!is_aes_256_with_key_length(*id)) {
    throw_initialization("Unsupported algorithm");
  }
  return aes_256_key_length;
}

int32_t QEL_crypto_sym_encryptor::algorithm_id(const char16_t* algorithm) {
  qel::require_operational();
  qel::require_pointer(algorithm);
  // Declared outside the block so that it outlives the context pair, which is closed before the
  // result is checked.
  std::optional<int32_t> id;
  {
    qel::context_pair pair;
    id = qel::lookup_algorithm(algorithm);
  }
  if (!id) {
    throw_initialization("Invalid algorithm passed");
  }
  return *id;
}
