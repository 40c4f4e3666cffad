// Random objects: the HMAC_DRBG with SHA-256 of NIST SP 800-90A.
#ifndef QEL_TOOLKIT_DRBG_H
#define QEL_TOOLKIT_DRBG_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

#include "toolkit/context.h"
#include "toolkit/entropy_callback.h"
#include "toolkit/handles.h"
#include "toolkit/status.h"

namespace qel::toolkit {

class drbg;
using drbg_ptr = std::unique_ptr<drbg>;

/// OpenSSL's HMAC-DRBG (SHA2-256, security strength 256) whose parent is a seed
/// source that answers through an entropy_callback: instantiation (entropy and nonce
/// in one request of 48 bytes) and every reseed draw their input from the callback
/// and from nothing else. Without a callback every such request fails. The DRBG
/// instantiates itself on first use and after a failure; it locks internally, so one
/// object may serve several threads.
class drbg {
 public:
  /// Creates a DRBG when the context's resource list provides (random, algorithm);
  /// flags must be 0. Step "random.create".
  static status create(crypto_context& context, int32_t algorithm, uint32_t flags, drbg_ptr& out) noexcept;

  drbg(const drbg&) = delete;
  drbg& operator=(const drbg&) = delete;
  ~drbg();

  /// Installs the callback pair for all later entropy requests. Step
  /// "random.set_callback".
  status set_entropy_callback(entropy_callback callback, void* context) noexcept;
  /// Mixes n bytes into the state as the additional input of a reseed (SP 800-90A,
  /// 9.2), which draws fresh entropy through the callback. Step "random.add_seed".
  status add_seed(const uint8_t* data, std::size_t n) noexcept;
  /// Writes n random bytes to out; any n (large requests are split). Step
  /// "random.generate".
  status generate(uint8_t* out, std::size_t n) noexcept;
  /// Reseeds after this many generate requests (OpenSSL's default otherwise).
  status set_reseed_interval(uint32_t requests) noexcept;
  /// The DRBG's own count of (re)seedings, instantiation included.
  status reseed_count(uint32_t& out) const noexcept;
  /// The exception that the callback threw on this thread during the last operation
  /// that returned a failure, if any (kept per thread, so a shared object hands each
  /// caller its own); taking it empties the slot. A caller rethrows it unchanged.
  std::exception_ptr take_exception() noexcept;

  /// Known-answer test: NIST CAVP HMAC_DRBG SHA-256 vectors (one case without and one
  /// with additional input), each on a fresh instance fed the vector's entropy and
  /// nonce. ok when both reproduce their expected output. Step "random.self_test";
  /// test builds let the output be altered at "random.self_test.output".
  status self_test() noexcept;

 private:
  drbg(rand_ctx_ptr seed, rand_ctx_ptr hmac) noexcept;
  status finish(bool ok) noexcept;

  rand_ctx_ptr seed_;
  rand_ctx_ptr drbg_;
};

/// One known-answer case of HMAC_DRBG SHA-256 without reseed: instantiate with
/// entropy || nonce and personalization, generate |expected| bytes twice with add1
/// and add2; the second output must equal expected.
struct drbg_known_answer {
  const uint8_t* entropy;
  std::size_t entropy_size;
  const uint8_t* nonce;
  std::size_t nonce_size;
  const uint8_t* personalization;
  std::size_t personalization_size;
  const uint8_t* add1;
  std::size_t add1_size;
  const uint8_t* add2;
  std::size_t add2_size;
  const uint8_t* expected;
  std::size_t expected_size;
};

/// Runs one case on a fresh HMAC-DRBG fed only the case's bytes; ok when the output
/// matches. Used by drbg::self_test and by the tests with the full CAVP sets.
status run_drbg_known_answer(const drbg_known_answer& kat) noexcept;

}  // namespace qel::toolkit

#endif
