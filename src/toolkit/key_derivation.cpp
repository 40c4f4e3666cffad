/*
 * Derives keys with PBKDF2-HMAC-SHA1 through OpenSSL's KDF interface. The setters check and store
 * the inputs in any order; derive refuses to run until iteration count, key length, password and
 * salt are all present, then passes everything to OpenSSL in one call. The inputs stay stored
 * afterwards, so a caller can change one of them and derive again.
 */
#include "toolkit/key_derivation.h"

#include <climits>
#include <new>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "toolkit/algorithm_ids.h"
#include "toolkit/fault_seam.h"
#include "toolkit/openssl_algorithms.h"

namespace qel::toolkit {
namespace {

// OpenSSL copies an empty octet-string parameter as well, but wants a pointer.
const uint8_t empty_octets[1] = {0};

// OpenSSL 3's PBKDF2 narrows the key, password and salt lengths to int: longer ones
// are refused here, before anything is copied or derived.
constexpr std::size_t max_openssl_length = INT_MAX;

}  // namespace

key_derivation::key_derivation(kdf_ctx_ptr ctx) noexcept : ctx_(std::move(ctx)) {}

key_derivation::~key_derivation() = default;

status key_derivation::create(crypto_context& context, int32_t algorithm, uint32_t flags,
                              key_derivation_ptr& out) noexcept {
  out.reset();
  if (step_fails("kdf.create")) {
    return status::injected_failure;
  }
  if (flags != 0) {
    return status::invalid_argument;
  }
  if (!context.provides(object_class::key_derivation, algorithm) || algorithm != ids::pbkdf2_hmac_sha1) {
    return status::not_provided;
  }
  EVP_KDF* kdf = fetched_pbkdf2();
  if (kdf == nullptr) {
    return status::not_provided;
  }
  // The context takes its own reference to the KDF, so the fetched pointer is not freed here.
  kdf_ctx_ptr ctx(EVP_KDF_CTX_new(kdf));
  if (!ctx) {
    return status::out_of_memory;
  }
  out.reset(new (std::nothrow) key_derivation(std::move(ctx)));
  return out ? status::ok : status::out_of_memory;
}

status key_derivation::set_iteration_count(uint32_t count) noexcept {
  if (step_fails("kdf.set_iteration_count")) {
    return status::injected_failure;
  }
  // derive reads a count of zero as not set, so zero must not be stored as a value.
  if (count == 0) {
    return status::invalid_argument;
  }
  iterations_ = count;
  return status::ok;
}

status key_derivation::set_key_length(uint32_t length) noexcept {
  if (step_fails("kdf.set_key_length")) {
    return status::injected_failure;
  }
  // The type allows more than the limit: 2147483647 passes, 2147483648 is refused.
  if (length == 0 || length > max_openssl_length) {
    return status::invalid_argument;
  }
  key_length_ = length;
  return status::ok;
}

status key_derivation::set_password(const uint8_t* p, std::size_t n) noexcept {
  if (step_fails("kdf.set_password")) {
    return status::injected_failure;
  }
  if ((p == nullptr && n != 0) || n > max_openssl_length) {
    return status::invalid_argument;
  }
  // Cleared before the copy, so after a failed assign derive reports not_initialised and does not
  // use a stale or partial password. Arguments refused above leave the earlier password in force.
  password_set_ = false;
  if (!password_.assign(p, n)) {
    return status::out_of_memory;
  }
  password_set_ = true;
  return status::ok;
}

status key_derivation::set_salt(const uint8_t* p, std::size_t n) noexcept {
  if (step_fails("kdf.set_salt")) {
    return status::injected_failure;
  }
  if ((p == nullptr && n != 0) || n > max_openssl_length) {
    return status::invalid_argument;
  }
  // Same order as in set_password. An empty salt counts as set.
  salt_set_ = false;
  if (!salt_.assign(p, n)) {
    return status::out_of_memory;
  }
  salt_set_ = true;
  return status::ok;
}

status key_derivation::derive(uint8_t* out) noexcept {
  if (step_fails("kdf.derive")) {
    return status::injected_failure;
  }
  // Password and salt may be empty, so flags and not sizes tell whether they were given.
  if (iterations_ == 0 || key_length_ == 0 || !password_set_ || !salt_set_) {
    return status::not_initialised;
  }
  if (out == nullptr) {
    return status::invalid_argument;
  }
  char digest_name[] = "SHA1";
  // The parameter array stores pointers, not values; this local, the digest name and the stored
  // bytes must stay unchanged until EVP_KDF_derive returns.
  unsigned int iterations = iterations_;
  // The const_cast is there because the parameter constructor takes a non-const pointer, while the
  // derivation only reads the bytes.
  auto octets = [](const secure_bytes& b) {
    return const_cast<uint8_t*>(b.size() != 0 ? b.data() : empty_octets);
  };
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, octets(password_), password_.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, octets(salt_), salt_.size()),
      OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &iterations),
      OSSL_PARAM_construct_end(),
  };
  // Writes key_length_ bytes, so the caller's buffer must have room for that many; derive has no
  // capacity argument to check against.
  if (EVP_KDF_derive(ctx_.get(), out, key_length_, params) != 1) {
    ERR_clear_error();
    return status::failure;
  }
  return status::ok;
}

}  // namespace qel::toolkit
