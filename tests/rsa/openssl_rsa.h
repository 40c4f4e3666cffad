// OpenSSL's side of the RSA interoperability tests: keys made and read by OpenSSL.
#ifndef QEL_TESTS_RSA_OPENSSL_RSA_H
#define QEL_TESTS_RSA_OPENSSL_RSA_H

#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "qel/buffer.h"

namespace qel::test {

// Lets unique_ptr release the key through OpenSSL's reference count; unique_ptr skips the call
// when it holds null.
struct pkey_free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using pkey = std::unique_ptr<EVP_PKEY, pkey_free>;

// Copies the contents and leaves the caller's reference to b untouched. An empty buffer returns
// early, so its data pointer is never used.
inline std::vector<uint8_t> bytes_of(QELi_buffer* b) {
  return b->size() == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(b->data(), b->data() + b->size());
}

/// Decodes DER in the key's own form (PKCS #1 RSAPublicKey or RSAPrivateKey).
inline pkey decode_pkcs1(const std::vector<uint8_t>& der, int selection) {
  EVP_PKEY* out = nullptr;
  OSSL_DECODER_CTX* dctx =
      OSSL_DECODER_CTX_new_for_pkey(&out, "DER", "type-specific", "RSA", selection, nullptr, nullptr);
  // The decoder advances p and reduces left by what it consumes, so both are copies and der stays
  // intact.
  const unsigned char* p = der.data();
  size_t left = der.size();
  // Requiring left to be 0 rejects a valid key followed by trailing bytes.
  const int ok = dctx != nullptr && OSSL_DECODER_from_data(dctx, &p, &left) == 1 && left == 0;
  OSSL_DECODER_CTX_free(dctx);
  if (!ok) {
    // With trailing bytes a key has already been decoded into out, so it must be freed here; null
    // is accepted.
    EVP_PKEY_free(out);
    return nullptr;
  }
  return pkey(out);
}

inline std::vector<uint8_t> der_public(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const int n = i2d_PublicKey(key, &out);
  // Given a null out, i2d allocates the encoding itself, hence the OPENSSL_free below. A zero or
  // negative n on failure becomes an empty vector.
  std::vector<uint8_t> v(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return v;
}

inline std::vector<uint8_t> der_private(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const int n = i2d_PrivateKey(key, &out);
  std::vector<uint8_t> v(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return v;
}

// Unlike der_public, this wraps the key in a SubjectPublicKeyInfo, which also names the algorithm.
inline std::vector<uint8_t> der_spki(EVP_PKEY* key) {
  unsigned char* out = nullptr;
  const int n = i2d_PUBKEY(key, &out);
  std::vector<uint8_t> v(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return v;
}

inline std::vector<uint8_t> der_pkcs8(EVP_PKEY* key) {
  // An intermediate structure owned here, separate from key; both it and the encoded bytes need
  // freeing.
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* out = nullptr;
  const int n = info != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(info, &out) : 0;
  std::vector<uint8_t> v(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  PKCS8_PRIV_KEY_INFO_free(info);
  return v;
}

/// An RSA-2048 key made by OpenSSL, with its PKCS #1 encodings.
struct openssl_key {
  pkey key;
  std::vector<uint8_t> public_der;
  std::vector<uint8_t> private_der;
};

// Generates a fresh key on each call, so its encodings differ between runs.
inline openssl_key make_openssl_key() {
  openssl_key k{pkey(EVP_RSA_gen(2048)), {}, {}};
  k.public_der = der_public(k.key.get());
  k.private_der = der_private(k.key.get());
  return k;
}

/// One block of OpenSSL's RSA encryption or decryption with the given padding.
inline std::vector<uint8_t> openssl_rsa(EVP_PKEY* key, bool encrypt, int padding, const uint8_t* in,
                                        size_t n) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  std::vector<uint8_t> out(EVP_PKEY_get_size(key));
  // In: the capacity, 256 bytes for a 2048-bit key. Out: the bytes written, which after unpadding
  // can be fewer.
  size_t length = out.size();
  // Padding can only be set once init has chosen the operation. Comparing with 1 matters because
  // OpenSSL also reports failure with negative values, which would count as true.
  const bool ok = ctx != nullptr &&
                  (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
                  (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &length, in, n)
                           : EVP_PKEY_decrypt(ctx, out.data(), &length, in, n)) == 1;
  EVP_PKEY_CTX_free(ctx);
  out.resize(ok ? length : 0);
  return ok ? out : std::vector<uint8_t>();
}

}  // namespace qel::test

#endif
