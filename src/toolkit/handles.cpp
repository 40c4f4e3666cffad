/*
 * Defines the deleters where OpenSSL's headers are visible; the pointer type selects the overload
 * and with it the matching free function.
 */
#include "toolkit/handles.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>

namespace qel::toolkit {

// Frees the whole chain, so only the head of a BIO chain may have an owner.
void handle_deleter::operator()(BIO* p) const noexcept { BIO_free_all(p); }
void handle_deleter::operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
void handle_deleter::operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
void handle_deleter::operator()(EVP_KDF_CTX* p) const noexcept { EVP_KDF_CTX_free(p); }
void handle_deleter::operator()(EVP_MAC_CTX* p) const noexcept { EVP_MAC_CTX_free(p); }
void handle_deleter::operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
void handle_deleter::operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
// Drops one reference; the key itself goes with the last one. Code that shares a key must take a
// reference for each owner.
void handle_deleter::operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
void handle_deleter::operator()(EVP_RAND_CTX* p) const noexcept { EVP_RAND_CTX_free(p); }
void handle_deleter::operator()(OSSL_DECODER_CTX* p) const noexcept { OSSL_DECODER_CTX_free(p); }
void handle_deleter::operator()(OSSL_ENCODER_CTX* p) const noexcept { OSSL_ENCODER_CTX_free(p); }
void handle_deleter::operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
// Meant for arrays that OpenSSL allocated; a parameter array on the stack must not be given to
// this owner.
void handle_deleter::operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
void handle_deleter::operator()(PKCS8_PRIV_KEY_INFO* p) const noexcept { PKCS8_PRIV_KEY_INFO_free(p); }
void handle_deleter::operator()(X509_SIG* p) const noexcept { X509_SIG_free(p); }

}  // namespace qel::toolkit
