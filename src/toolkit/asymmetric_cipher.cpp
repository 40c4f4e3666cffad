#include "toolkit/asymmetric_cipher.h"

#include <cstring>
#include <new>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include "toolkit/algorithm_ids.h"
#include "toolkit/fault_seam.h"
#include "toolkit/openssl_algorithms.h"

namespace qel::toolkit {
namespace {

// OpenSSL 3.2 and later answer a PKCS #1 v1.5 block with wrong padding by a random
// plaintext instead of a failure (implicit rejection). Our decryption reports a wrong
// key or a damaged block as a failure, so it asks for the explicit answer; older
// OpenSSL versions have no such parameter and always fail explicitly.
bool refuse_implicit_rejection([[maybe_unused]] EVP_PKEY_CTX* ctx, [[maybe_unused]] int padding) noexcept {
#if defined(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION)
  if (padding == RSA_PKCS1_PADDING && EVP_PKEY_CTX_is_a(ctx, "RSA")) {
    unsigned int off = 0;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &off),
                                 OSSL_PARAM_construct_end()};
    return EVP_PKEY_CTX_set_params(ctx, params) == 1;
  }
#endif
  return true;
}

// The largest modulus handled (16384 bits), for the scratch blocks.
constexpr std::size_t max_modulus_bytes = 2048;

// Reads OpenSSL's error queue for the two refusals of an input block, and empties it.
input_rejection drain_rejection() noexcept {
  input_rejection found = input_rejection::none;
  while (const unsigned long e = ERR_get_error()) {
    if (ERR_GET_LIB(e) != ERR_LIB_RSA) {
      continue;
    }
    if (ERR_GET_REASON(e) == RSA_R_DATA_TOO_LARGE_FOR_MODULUS) {
      found = input_rejection::too_large_for_modulus;
    } else if (ERR_GET_REASON(e) == RSA_R_DATA_GREATER_THAN_MOD_LEN) {
      found = input_rejection::longer_than_modulus;
    }
  }
  return found;
}

// The modulus length in bytes of an RSA key within the handled range, else 0.
uint32_t usable_modulus_bytes(const key_object& key) noexcept {
  EVP_PKEY* pkey = key.native();
  if (pkey == nullptr || !EVP_PKEY_is_a(pkey, "RSA")) {
    return 0;
  }
  const int size = EVP_PKEY_get_size(pkey);
  return size <= 0 || static_cast<std::size_t>(size) > max_modulus_bytes ? 0 : static_cast<uint32_t>(size);
}

// A block-sized scratch area that is wiped when it goes.
struct scratch_block {
  unsigned char bytes[max_modulus_bytes];
  ~scratch_block() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

}  // namespace

asymmetric_cipher::~asymmetric_cipher() = default;

status asymmetric_cipher::create(crypto_context& context, int32_t algorithm, asymmetric_operation operation,
                                 asymmetric_cipher_ptr& out) noexcept {
  out.reset();
  if (step_fails("asym_cipher.create")) {
    return status::injected_failure;
  }
  if (!context.provides(object_class::asymmetric_cipher, algorithm) ||
      (algorithm != ids::rsa_pkcs1 && algorithm != ids::rsa_pkcs1_raw)) {
    return status::not_provided;
  }
  out.reset(new (std::nothrow) asymmetric_cipher(algorithm, operation));
  return out ? status::ok : status::out_of_memory;
}

status asymmetric_cipher::init_block_size_only(const key_object& key) noexcept {
  if (step_fails("asym_cipher.init")) {
    return status::injected_failure;
  }
  ctx_.reset();
  modulus_bytes_ = usable_modulus_bytes(key);
  return modulus_bytes_ != 0 ? status::ok : status::invalid_argument;
}

status asymmetric_cipher::init(const key_object& key) noexcept {
  if (step_fails("asym_cipher.init")) {
    return status::injected_failure;
  }
  ctx_.reset();
  modulus_bytes_ = 0;
  const uint32_t size = usable_modulus_bytes(key);
  if (size == 0) {
    return status::invalid_argument;
  }
  EVP_PKEY* pkey = key.native();
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_pkey(openssl_library_context(), pkey, nullptr));
  const int padding = algorithm_ == ids::rsa_pkcs1 ? RSA_PKCS1_PADDING : RSA_NO_PADDING;
  const bool ok =
      ctx &&
      (operation_ == asymmetric_operation::public_encrypt ? EVP_PKEY_encrypt_init(ctx.get())
                                                          : EVP_PKEY_decrypt_init(ctx.get())) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) == 1;
  if (!ok || (operation_ != asymmetric_operation::public_encrypt &&
              !refuse_implicit_rejection(ctx.get(), padding))) {
    ERR_clear_error();
    return status::failure;
  }
  ctx_ = std::move(ctx);
  modulus_bytes_ = size;
  return status::ok;
}

status asymmetric_cipher::block_size(uint32_t& out) const noexcept {
  if (step_fails("asym_cipher.block_size")) {
    return status::injected_failure;
  }
  if (modulus_bytes_ == 0) {
    return status::not_initialised;
  }
  out = modulus_bytes_;
  return status::ok;
}

status asymmetric_cipher::encrypt(const uint8_t* in, std::size_t n, uint8_t* out,
                                  std::size_t& out_length) noexcept {
  if (step_fails("asym_cipher.encrypt")) {
    return status::injected_failure;
  }
  if (!ctx_ || operation_ != asymmetric_operation::public_encrypt) {
    return status::not_initialised;
  }
  if ((in == nullptr && n != 0) || out == nullptr || n > modulus_bytes_) {
    return status::invalid_argument;
  }
  if (out_length < modulus_bytes_) {
    return status::buffer_too_small;
  }
  const unsigned char* block = in;
  std::size_t block_length = n;
  scratch_block padded;
  if (algorithm_ == ids::rsa_pkcs1_raw) {
    // RSAEP takes an integer: a shorter block is its big-endian value.
    std::memset(padded.bytes, 0, modulus_bytes_ - n);
    if (n != 0) {
      std::memcpy(padded.bytes + (modulus_bytes_ - n), in, n);
    }
    block = padded.bytes;
    block_length = modulus_bytes_;
  } else if (n == 0) {
    block = padded.bytes;  // an empty message still needs a valid pointer
  }
  std::size_t written = out_length;
  if (EVP_PKEY_encrypt(ctx_.get(), out, &written, block, block_length) != 1) {
    ERR_clear_error();
    return status::failure;
  }
  tamper_output("asym_cipher.encrypt", out, written);
  out_length = written;
  return status::ok;
}

status asymmetric_cipher::decrypt(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t& out_length,
                                  input_rejection& rejection) noexcept {
  rejection = input_rejection::none;
  if (step_fails("asym_cipher.decrypt")) {
    return status::injected_failure;
  }
  if (!ctx_ || operation_ != asymmetric_operation::private_decrypt) {
    return status::not_initialised;
  }
  if (in == nullptr || n == 0 || (out == nullptr && out_length != 0)) {
    return status::invalid_argument;
  }
  // OpenSSL wants room for a whole block; decrypt there and copy what fits.
  scratch_block plain;
  std::size_t length = modulus_bytes_;
  ERR_clear_error();
  if (EVP_PKEY_decrypt(ctx_.get(), plain.bytes, &length, in, n) != 1) {
    rejection = drain_rejection();
    return status::failure;
  }
  const std::size_t capacity = out_length;
  if (algorithm_ == ids::rsa_pkcs1_raw) {
    // I2OSP into the capacity: the integer must fit.
    if (capacity > length) {
      return status::buffer_too_small;
    }
    for (std::size_t i = 0; i < length - capacity; ++i) {
      if (plain.bytes[i] != 0) {
        return status::buffer_too_small;
      }
    }
    if (capacity != 0) {
      std::memcpy(out, plain.bytes + (length - capacity), capacity);
      tamper_output("asym_cipher.decrypt", out, capacity);
    }
    out_length = capacity;
    return status::ok;
  }
  if (length > capacity) {
    return status::buffer_too_small;
  }
  if (length != 0) {
    std::memcpy(out, plain.bytes, length);
    tamper_output("asym_cipher.decrypt", out, length);
  }
  out_length = length;
  return status::ok;
}

}  // namespace qel::toolkit
