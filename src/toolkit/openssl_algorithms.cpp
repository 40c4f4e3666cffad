#include "toolkit/openssl_algorithms.h"

#include "toolkit/algorithm_ids.h"

namespace qel::toolkit {
namespace {

// Fetched handles freed at process exit. OpenSSL registers its own exit handler when
// it is first initialised, which happens inside the first fetch below, before this
// object's destructor is registered; exit handlers run in reverse order, so these
// are freed while OpenSSL is still alive.
struct fetched_algorithms {
  EVP_CIPHER* aes_256_ecb = nullptr;
  EVP_CIPHER* aes_256_cbc = nullptr;
  EVP_CIPHER* aes_256_cfb = nullptr;
  EVP_MD* sha1 = nullptr;
  EVP_MD* sha256 = nullptr;
  EVP_KDF* pbkdf2 = nullptr;

  fetched_algorithms() noexcept {
    OSSL_LIB_CTX* lib = openssl_library_context();
    aes_256_ecb = EVP_CIPHER_fetch(lib, "AES-256-ECB", nullptr);
    aes_256_cbc = EVP_CIPHER_fetch(lib, "AES-256-CBC", nullptr);
    aes_256_cfb = EVP_CIPHER_fetch(lib, "AES-256-CFB", nullptr);
    sha1 = EVP_MD_fetch(lib, "SHA1", nullptr);
    sha256 = EVP_MD_fetch(lib, "SHA2-256", nullptr);
    pbkdf2 = EVP_KDF_fetch(lib, "PBKDF2", nullptr);
  }
  ~fetched_algorithms() {
    EVP_CIPHER_free(aes_256_ecb);
    EVP_CIPHER_free(aes_256_cbc);
    EVP_CIPHER_free(aes_256_cfb);
    EVP_MD_free(sha1);
    EVP_MD_free(sha256);
    EVP_KDF_free(pbkdf2);
  }
  fetched_algorithms(const fetched_algorithms&) = delete;
  fetched_algorithms& operator=(const fetched_algorithms&) = delete;
};

const fetched_algorithms& algorithms() noexcept {
  static const fetched_algorithms fetched;
  return fetched;
}

}  // namespace

OSSL_LIB_CTX* openssl_library_context() noexcept { return nullptr; }

const EVP_CIPHER* fetched_cipher(int32_t algorithm) noexcept {
  switch (algorithm) {
    case ids::aes_256_ecb:
      return algorithms().aes_256_ecb;
    case ids::aes_256_cbc:
      return algorithms().aes_256_cbc;
    case ids::aes_256_cfb:
      return algorithms().aes_256_cfb;
    default:
      return nullptr;
  }
}

const EVP_MD* fetched_digest(int32_t algorithm) noexcept {
  switch (algorithm) {
    case ids::sha1:
      return algorithms().sha1;
    case ids::sha256:
      return algorithms().sha256;
    default:
      return nullptr;
  }
}

EVP_KDF* fetched_pbkdf2() noexcept { return algorithms().pbkdf2; }

}  // namespace qel::toolkit
