// RSA key-pair generation and the random state it draws from.
#ifndef QEL_TOOLKIT_RSA_KEY_GENERATION_H
#define QEL_TOOLKIT_RSA_KEY_GENERATION_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/context.h"
#include "toolkit/key.h"
#include "toolkit/status.h"

struct ossl_provider_st;

namespace qel::toolkit {

class context_random;
class rsa_key_generation;
using context_random_ptr = std::unique_ptr<context_random>;
using rsa_key_generation_ptr = std::unique_ptr<rsa_key_generation>;

/// The random generator of a crypto context: the DRBG from which key generation in
/// that context draws every random bit (OpenSSL's private DRBG of the library
/// context that the generation runs in). Keys generated through it must be freed
/// before it.
class context_random {
 public:
  /// The context's random object; index must be 0. Step "context_random.get".
  static status get(crypto_context& context, int32_t index, context_random_ptr& out) noexcept;

  context_random(const context_random&) = delete;
  context_random& operator=(const context_random&) = delete;
  ~context_random();

  /// Mixes n bytes into the DRBG's state as the additional input of a reseed
  /// (SP 800-90A, 9.2). Step "context_random.add_seed".
  status add_seed(const uint8_t* data, std::size_t n) noexcept;

  /// The OpenSSL library context whose generation draws from this state.
  ossl_lib_ctx_st* openssl() const noexcept { return openssl_; }

 private:
  context_random(ossl_lib_ctx_st* openssl, bool owned) noexcept : openssl_(openssl), owned_(owned) {}
  ossl_lib_ctx_st* openssl_;
  bool owned_;
  ossl_provider_st* providers_[2] = {};  // loaded into an owned context
};

/// Generation of an RSA key pair (RSA_KEY_GENERATION_VENDOR or
/// RSA_KEY_GENERATION_FIPS186_3; both are OpenSSL's RSA generation, which for two
/// primes of at least 2048 bits and an exponent above 2^16 follows FIPS 186-4, B.3.3).
class rsa_key_generation {
 public:
  /// Parameter ids of set_parameter.
  static constexpr int32_t modulus_bits = 22;
  static constexpr int32_t prime_count = 23;
  static constexpr int32_t public_exponent = 31;

  /// Creates the object when the context provides (key generation, algorithm); flags
  /// must be 0. Step "key_generation.create".
  static status create(crypto_context& context, int32_t algorithm, uint32_t flags,
                       rsa_key_generation_ptr& out) noexcept;

  rsa_key_generation(const rsa_key_generation&) = delete;
  rsa_key_generation& operator=(const rsa_key_generation&) = delete;
  ~rsa_key_generation() = default;

  /// Sets one parameter (defaults: 2048 bits, 2 primes, exponent 65537). An odd
  /// exponent of at least 3, 2 to 5 primes and 1024 to 16384 bits are accepted. Step
  /// "key_generation.set_parameter".
  status set_parameter(int32_t id, uint32_t value) noexcept;
  /// Step "key_generation.init".
  status init() noexcept;
  /// Generates a pair drawing from random into key (an empty key object of an RSA
  /// key context). Step "key_generation.generate".
  status generate(context_random& random, key_object& key) noexcept;

 private:
  rsa_key_generation() noexcept = default;
  uint32_t bits_ = 2048;
  uint32_t primes_ = 2;
  uint32_t exponent_ = 65537;
  bool initialised_ = false;
};

// Defined in the tests' library only (QEL_TEST_SEAMS): a use elsewhere does not link.
namespace seams {
/// While set, every context_random is a fresh library context whose DRBGs are
/// deterministic (a SHA-256 chain over what is fed to them, nothing else): a key
/// generated through it is then a function of the seed material added to it.
void set_deterministic_key_generation(bool on) noexcept;
}  // namespace seams

}  // namespace qel::toolkit

#endif
