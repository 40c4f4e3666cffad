/*
 * Generates RSA key pairs with OpenSSL and controls the random generator they draw from. A
 * context_random names an OpenSSL library context: the shared one or, in test-seam builds with the
 * switch on, a private one that it owns and tears down. add_seed mixes caller bytes into that
 * context's private DRBG, and generate runs the key generation in the same context, so it reads
 * the state that was seeded. An rsa_key_generation only holds parameters and must pass init before
 * generate.
 */
#include "toolkit/rsa_key_generation.h"

#include <atomic>
#include <new>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "toolkit/algorithm_ids.h"
#include "toolkit/fault_seam.h"
#include "toolkit/handles.h"
#include "toolkit/openssl_algorithms.h"
#if defined(QEL_TEST_SEAMS)
#include "toolkit/test_drbg_provider.h"
#endif

namespace qel::toolkit {
namespace {

// Null entries are skipped, so a half-built context can be handed over as it is. The providers are
// unloaded before the context they were loaded into is freed.
void release_context(OSSL_LIB_CTX* ctx, OSSL_PROVIDER* (&loaded)[2]) noexcept {
  for (OSSL_PROVIDER*& p : loaded) {
    if (p != nullptr) {
      OSSL_PROVIDER_unload(p);
      p = nullptr;
    }
  }
  OSSL_LIB_CTX_free(ctx);
}

#if defined(QEL_TEST_SEAMS)
std::atomic<bool> deterministic{false};

// A library context with the default provider whose DRBGs are the provider's
// deterministic test generator; the two providers go to loaded[].
OSSL_LIB_CTX* deterministic_context(OSSL_PROVIDER* (&loaded)[2]) noexcept {
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  if (ctx == nullptr) {
    return nullptr;
  }
  loaded[0] = OSSL_PROVIDER_load(ctx, "default");
  loaded[1] = test_drbg_provider::load_into(ctx);
  // The DRBG type has to be chosen before the context creates its first DRBG, hence directly after
  // loading. If only one provider loaded, release_context unloads that one and frees the context.
  if (loaded[0] == nullptr || loaded[1] == nullptr ||
      RAND_set_DRBG_type(ctx, test_drbg_provider::name, nullptr, nullptr, nullptr) != 1) {
    release_context(ctx, loaded);
    return nullptr;
  }
  return ctx;
}
#endif

}  // namespace

#if defined(QEL_TEST_SEAMS)
void seams::set_deterministic_key_generation(bool on) noexcept { deterministic.store(on); }
#endif

status context_random::get(crypto_context&, int32_t index, context_random_ptr& out) noexcept {
  out.reset();
  if (step_fails("context_random.get")) {
    return status::injected_failure;
  }
  if (index != 0) {
    return status::invalid_argument;
  }
  OSSL_LIB_CTX* openssl = openssl_library_context();
  bool owned = false;
  OSSL_PROVIDER* loaded[2] = {};
#if defined(QEL_TEST_SEAMS)
  if (deterministic.load()) {
    openssl = deterministic_context(loaded);
    if (openssl == nullptr) {
      return status::failure;
    }
    owned = true;
  }
#endif
  out.reset(new (std::nothrow) context_random(openssl, owned));
  if (!out) {
    // No object exists whose destructor would release the private context, so it is released by
    // hand; the shared context is left alone.
    if (owned) {
      release_context(openssl, loaded);
    }
    return status::out_of_memory;
  }
  out->providers_[0] = loaded[0];
  out->providers_[1] = loaded[1];
  return status::ok;
}

context_random::~context_random() {
  if (owned_) {
    release_context(openssl_, providers_);
  }
}

status context_random::add_seed(const uint8_t* data, std::size_t n) noexcept {
  if (step_fails("context_random.add_seed")) {
    return status::injected_failure;
  }
  if (data == nullptr || n == 0) {
    return status::invalid_argument;
  }
  // The private DRBG of this thread is the one that key generation reads.
  EVP_RAND_CTX* drbg = RAND_get0_private(openssl_);
  // No entropy is passed, so OpenSSL's own DRBG fetches fresh entropy itself and data enters only
  // as additional input: it adds to the state and cannot replace the entropy. The DRBG belongs to
  // the calling thread, so the seed reaches only keys generated on this same thread.
  if (drbg == nullptr || EVP_RAND_reseed(drbg, 0, nullptr, 0, data, n) != 1) {
    ERR_clear_error();
    return status::failure;
  }
  return status::ok;
}

status rsa_key_generation::create(crypto_context& context, int32_t algorithm, uint32_t flags,
                                  rsa_key_generation_ptr& out) noexcept {
  out.reset();
  if (step_fails("key_generation.create")) {
    return status::injected_failure;
  }
  if (flags != 0) {
    return status::invalid_argument;
  }
  if (!context.provides(object_class::key_generation, algorithm) ||
      (algorithm != ids::rsa_key_generation_vendor && algorithm != ids::rsa_key_generation_fips186_3)) {
    return status::not_provided;
  }
  out.reset(new (std::nothrow) rsa_key_generation());
  return out ? status::ok : status::out_of_memory;
}

status rsa_key_generation::set_parameter(int32_t id, uint32_t value) noexcept {
  if (step_fails("key_generation.set_parameter")) {
    return status::injected_failure;
  }
  switch (id) {
    case modulus_bits:
      if (value < 1024 || value > 16384) {
        return status::invalid_argument;
      }
      bits_ = value;
      return status::ok;
    case prime_count:
      // Each range is checked on its own. OpenSSL also caps the primes by modulus size, so 5
      // primes with 2048 bits pass here and fail later in generate.
      if (value < 2 || value > 5) {
        return status::invalid_argument;
      }
      primes_ = value;
      return status::ok;
    case public_exponent:
      // An even exponent shares the factor 2 with p - 1 and so has no inverse: 65537 passes, 65536
      // does not.
      if (value < 3 || value % 2 == 0) {
        return status::invalid_argument;
      }
      exponent_ = value;
      return status::ok;
    default:
      return status::invalid_argument;
  }
}

status rsa_key_generation::init() noexcept {
  if (step_fails("key_generation.init")) {
    return status::injected_failure;
  }
  initialised_ = true;
  return status::ok;
}

status rsa_key_generation::generate(context_random& random, key_object& key) noexcept {
  if (step_fails("key_generation.generate")) {
    return status::injected_failure;
  }
  // The flag is never cleared, so one init serves several keys. The parameters are read below, so
  // a set_parameter made after init still applies to the next key.
  if (!initialised_) {
    return status::not_initialised;
  }
  pkey_ctx_ptr ctx(EVP_PKEY_CTX_new_from_name(random.openssl(), "RSA", nullptr));
  bignum_ptr e(BN_new());
  EVP_PKEY* generated = nullptr;
  // The chain stops at the first failure, and the null checks lead because the later calls use
  // both objects. The set1 call copies the exponent, so e stays owned here.
  const bool ok = ctx && e && BN_set_word(e.get(), exponent_) == 1 && EVP_PKEY_keygen_init(ctx.get()) == 1 &&
                  EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits_)) == 1 &&
                  EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), static_cast<int>(primes_)) == 1 &&
                  EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) == 1 &&
                  EVP_PKEY_generate(ctx.get(), &generated) == 1;
  if (!ok) {
    EVP_PKEY_free(generated);
    ERR_clear_error();
    return status::failure;
  }
  key.set_native(pkey_ptr(generated));
  return status::ok;
}

}  // namespace qel::toolkit
