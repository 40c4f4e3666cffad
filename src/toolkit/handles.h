// Owners of the OpenSSL handles that the toolkit layer holds.
//
// The OpenSSL types are only forward-declared here, so that headers of the toolkit
// (and the subsystems that include them) stay free of OpenSSL headers. Every handle
// type has one deleter overload in handle_deleter (defined in handles.cpp); add the
// overload and an alias when a new handle type is needed.
#ifndef QEL_TOOLKIT_HANDLES_H
#define QEL_TOOLKIT_HANDLES_H

#include <memory>

// OpenSSL's own struct tags (openssl/types.h); the typedef names are OpenSSL's.
struct bio_st;
struct bignum_st;
struct evp_cipher_ctx_st;
struct evp_kdf_ctx_st;
struct evp_mac_ctx_st;
struct evp_md_ctx_st;
struct evp_pkey_ctx_st;
struct evp_pkey_st;
struct evp_rand_ctx_st;
struct ossl_decoder_ctx_st;
struct ossl_encoder_ctx_st;
struct ossl_lib_ctx_st;
struct ossl_param_bld_st;
struct ossl_param_st;
struct pkcs8_priv_key_info_st;
struct X509_sig_st;

namespace qel::toolkit {

/// Frees one OpenSSL handle with its own free function (null is ignored).
struct handle_deleter {
  void operator()(bio_st* p) const noexcept;
  void operator()(bignum_st* p) const noexcept;  ///< BN_clear_free: big numbers may be secret
  void operator()(evp_cipher_ctx_st* p) const noexcept;
  void operator()(evp_kdf_ctx_st* p) const noexcept;
  void operator()(evp_mac_ctx_st* p) const noexcept;
  void operator()(evp_md_ctx_st* p) const noexcept;
  void operator()(evp_pkey_ctx_st* p) const noexcept;
  void operator()(evp_pkey_st* p) const noexcept;
  void operator()(evp_rand_ctx_st* p) const noexcept;
  void operator()(ossl_decoder_ctx_st* p) const noexcept;
  void operator()(ossl_encoder_ctx_st* p) const noexcept;
  void operator()(ossl_param_bld_st* p) const noexcept;
  void operator()(ossl_param_st* p) const noexcept;  ///< OSSL_PARAM_free of a built array
  void operator()(pkcs8_priv_key_info_st* p) const noexcept;
  void operator()(X509_sig_st* p) const noexcept;
};

using bio_ptr = std::unique_ptr<bio_st, handle_deleter>;
using bignum_ptr = std::unique_ptr<bignum_st, handle_deleter>;
using cipher_ctx_ptr = std::unique_ptr<evp_cipher_ctx_st, handle_deleter>;
using kdf_ctx_ptr = std::unique_ptr<evp_kdf_ctx_st, handle_deleter>;
using mac_ctx_ptr = std::unique_ptr<evp_mac_ctx_st, handle_deleter>;
using md_ctx_ptr = std::unique_ptr<evp_md_ctx_st, handle_deleter>;
using pkey_ctx_ptr = std::unique_ptr<evp_pkey_ctx_st, handle_deleter>;
using pkey_ptr = std::unique_ptr<evp_pkey_st, handle_deleter>;
using rand_ctx_ptr = std::unique_ptr<evp_rand_ctx_st, handle_deleter>;
using decoder_ctx_ptr = std::unique_ptr<ossl_decoder_ctx_st, handle_deleter>;
using encoder_ctx_ptr = std::unique_ptr<ossl_encoder_ctx_st, handle_deleter>;
using param_bld_ptr = std::unique_ptr<ossl_param_bld_st, handle_deleter>;
using param_array_ptr = std::unique_ptr<ossl_param_st, handle_deleter>;
using pkcs8_info_ptr = std::unique_ptr<pkcs8_priv_key_info_st, handle_deleter>;
using x509_sig_ptr = std::unique_ptr<X509_sig_st, handle_deleter>;

}  // namespace qel::toolkit

#endif
