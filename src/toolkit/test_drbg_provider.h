// A deterministic generator for tests, as an OpenSSL provider of its own (toolkit
// .cpp files of test builds only: the shipped library does not contain it).
#ifndef QEL_TOOLKIT_TEST_DRBG_PROVIDER_H
#define QEL_TOOLKIT_TEST_DRBG_PROVIDER_H

#include <openssl/provider.h>

namespace qel::toolkit::test_drbg_provider {

/// The generator's name in the provider: "QEL-TEST-DRBG".
inline constexpr char name[] = "QEL-TEST-DRBG";

/// Loads the provider into ctx (null on failure; unload it before freeing ctx). Its
/// generator's output is a SHA-256 chain over everything given to it as
/// personalization, entropy or additional input, and nothing else (it never asks its
/// parent). With it as a library context's DRBG type, whatever that context generates
/// is a function of what was fed into its DRBGs.
OSSL_PROVIDER* load_into(OSSL_LIB_CTX* ctx) noexcept;

}  // namespace qel::toolkit::test_drbg_provider

#endif
