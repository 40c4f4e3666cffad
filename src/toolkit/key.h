// Key contexts and key objects (RSA keys, and the DSA keys that PKCS #8 may carry).
#ifndef QEL_TOOLKIT_KEY_H
#define QEL_TOOLKIT_KEY_H

#include <cstdint>
#include <memory>

#include "toolkit/context.h"
#include "toolkit/handles.h"

namespace qel::toolkit {

class key_context;
class key_object;
using key_context_ptr = std::unique_ptr<key_context>;
using key_object_ptr = std::unique_ptr<key_object>;

/// The key kind that key reading and writing work with, in a library context.
class key_context {
 public:
  /// key_type is the algorithm id of the key kind; only RSA_PKCS1 (6) is known.
  /// flags must be 0. Step "key_context.create".
  static status create(library_context& library, uint32_t flags, int32_t key_type,
                       key_context_ptr& out) noexcept;

  key_context(const key_context&) = delete;
  key_context& operator=(const key_context&) = delete;
  ~key_context() = default;

  library_context& library() const noexcept { return *library_; }
  int32_t key_type() const noexcept { return key_type_; }
  /// OpenSSL's name of the key type ("RSA").
  const char* openssl_key_type() const noexcept;
  /// OpenSSL's number of the key type (EVP_PKEY_RSA).
  int openssl_key_id() const noexcept;

 private:
  key_context(library_context& library, int32_t key_type) noexcept
      : library_(&library), key_type_(key_type) {}
  library_context* library_;
  int32_t key_type_;
};

/// A key: empty, a decoded key (an OpenSSL EVP_PKEY), or a PKCS #8 structure read but
/// not yet decoded (see key_io.h). OpenSSL clears the private parts when it frees the
/// key.
class key_object {
 public:
  /// An empty key object, for key generation to fill. Step "key.create".
  static status create_empty(key_context& context, key_object_ptr& out) noexcept;

  key_object(const key_object&) = delete;
  key_object& operator=(const key_object&) = delete;
  ~key_object();

  key_context& context() const noexcept { return *context_; }
  /// The decoded key, or null.
  evp_pkey_st* native() const noexcept { return pkey_.get(); }
  /// Replaces the key with a decoded one (drops a kept PKCS #8 structure).
  void set_native(pkey_ptr key) noexcept;
  /// True while a PKCS #8 structure is kept undecoded.
  bool holds_pkcs8() const noexcept { return pkcs8_ != nullptr || encrypted_pkcs8_ != nullptr; }
  /// Keeps a parsed PrivateKeyInfo or EncryptedPrivateKeyInfo undecoded (drops any
  /// decoded key); for the key readers of key_io.
  void keep_pkcs8(pkcs8_info_ptr info) noexcept;
  void keep_encrypted_pkcs8(x509_sig_ptr info) noexcept;
  pkcs8_priv_key_info_st* kept_pkcs8() const noexcept { return pkcs8_.get(); }

 private:
  explicit key_object(key_context& context) noexcept : context_(&context) {}

  key_context* context_;
  pkey_ptr pkey_;
  pkcs8_info_ptr pkcs8_;          // PrivateKeyInfo kept for decode_pkcs8
  x509_sig_ptr encrypted_pkcs8_;  // EncryptedPrivateKeyInfo: recognised, never decoded here
};

}  // namespace qel::toolkit

#endif
