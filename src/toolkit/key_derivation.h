// Key-derivation objects: PBKDF2 with HMAC-SHA-1 (RFC 8018, 5.2).
#ifndef QEL_TOOLKIT_KEY_DERIVATION_H
#define QEL_TOOLKIT_KEY_DERIVATION_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/context.h"
#include "toolkit/handles.h"
#include "toolkit/secure_bytes.h"

namespace qel::toolkit {

class key_derivation;
using key_derivation_ptr = std::unique_ptr<key_derivation>;

/// Collects the parameters, then derives. The password and salt are copied (and
/// wiped with the object).
class key_derivation {
 public:
  /// Creates the KDF for `algorithm` (PBKDF2_HMAC_SHA1, 4140) when the context's
  /// resource list provides it; flags must be 0. Step "kdf.create".
  static status create(crypto_context& context, int32_t algorithm, uint32_t flags,
                       key_derivation_ptr& out) noexcept;

  key_derivation(const key_derivation&) = delete;
  key_derivation& operator=(const key_derivation&) = delete;
  ~key_derivation();

  /// The iteration count c, a positive integer. Step "kdf.set_iteration_count".
  status set_iteration_count(uint32_t count) noexcept;
  /// dkLen in bytes, a positive integer up to INT_MAX (OpenSSL's limit). Step
  /// "kdf.set_key_length".
  status set_key_length(uint32_t length) noexcept;
  /// Up to INT_MAX bytes; p may be null only when n is 0 (the empty password). Step
  /// "kdf.set_password".
  status set_password(const uint8_t* p, std::size_t n) noexcept;
  /// As set_password. Step "kdf.set_salt".
  status set_salt(const uint8_t* p, std::size_t n) noexcept;
  /// Writes exactly the key length in bytes of PBKDF2 output at out; every parameter
  /// must have been set. Step "kdf.derive".
  status derive(uint8_t* out) noexcept;

 private:
  explicit key_derivation(kdf_ctx_ptr ctx) noexcept;

  kdf_ctx_ptr ctx_;
  uint32_t iterations_ = 0;
  uint32_t key_length_ = 0;
  bool password_set_ = false;
  bool salt_set_ = false;
  secure_bytes password_;
  secure_bytes salt_;
};

}  // namespace qel::toolkit

#endif
