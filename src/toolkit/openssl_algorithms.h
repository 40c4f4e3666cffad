// The OpenSSL algorithms behind the toolkit's objects, fetched once per process.
//
// For the toolkit's own .cpp files only (it includes OpenSSL headers). Fetching an
// EVP_CIPHER or EVP_MD costs about a microsecond per call, as much as the operation
// itself, so every algorithm is fetched on first use and kept until the process
// ends; that is the toolkit's inner working, not a cached context. A new object kind
// keeps its own fetched algorithms the same way: a function-local static owner
// (initialisation is thread-safe) of handles fetched from openssl_library_context().
#ifndef QEL_TOOLKIT_OPENSSL_ALGORITHMS_H
#define QEL_TOOLKIT_OPENSSL_ALGORITHMS_H

#include <cstdint>

#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace qel::toolkit {

/// The OpenSSL library context shared by every toolkit object: null, OpenSSL's
/// default context with its default provider.
OSSL_LIB_CTX* openssl_library_context() noexcept;
/// The cipher behind a symmetric-cipher algorithm id (149, 150, 152), or null.
const EVP_CIPHER* fetched_cipher(int32_t algorithm) noexcept;
/// The digest behind a digest algorithm id (64, 162), or null.
const EVP_MD* fetched_digest(int32_t algorithm) noexcept;
/// OpenSSL's PBKDF2, or null.
EVP_KDF* fetched_pbkdf2() noexcept;

}  // namespace qel::toolkit

#endif
