/*
 * Wraps OpenSSL's HMAC-DRBG so that its entropy comes from a caller's callback. A generator is a
 * pair of contexts built by make_pair: a seed source from rand_provider and the DRBG whose parent
 * it is. set_binding hands the callback to the seed source, and the DRBG pulls from there when it
 * instantiates or reseeds. An exception from the callback waits in rand_provider, so add_seed and
 * generate clear the slot before calling OpenSSL and finish looks at it afterwards. The
 * known-answer run builds its own pair and feeds it through a fixed callback.
 */
#include "toolkit/drbg.h"

#include <cstring>
#include <new>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "toolkit/algorithm_ids.h"
#include "toolkit/drbg_vectors.h"
#include "toolkit/fault_seam.h"
#include "toolkit/openssl_algorithms.h"
#include "toolkit/rand_provider.h"

namespace qel::toolkit {
namespace {

// In bits. OpenSSL refuses a generate request that asks for more strength than the instance has.
constexpr unsigned int strength = 256;
// A personalization string of length 0 but not null: with null OpenSSL puts in a
// default string of its own, which known-answer vectors do not expect.
constexpr unsigned char no_personalization[1] = {0};

struct fetched_hmac_drbg {
  EVP_RAND* rand = EVP_RAND_fetch(openssl_library_context(), "HMAC-DRBG", nullptr);
  fetched_hmac_drbg() noexcept = default;
  ~fetched_hmac_drbg() { EVP_RAND_free(rand); }
  fetched_hmac_drbg(const fetched_hmac_drbg&) = delete;
  fetched_hmac_drbg& operator=(const fetched_hmac_drbg&) = delete;
};

// The local static makes the fetch happen once, on first use, also when threads race for it. A
// failed fetch is kept too: later calls then return null without trying again.
EVP_RAND* hmac_drbg() noexcept {
  static const fetched_hmac_drbg fetched;
  return fetched.rand;
}

status set_binding(EVP_RAND_CTX* seed, entropy_callback callback, void* context) noexcept {
  // The parameter only points at this local, which is gone after the return, so the receiver has
  // to copy the pair during the call.
  rand_provider::binding bound{callback, context};
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(rand_provider::binding_param, &bound, sizeof bound), OSSL_PARAM_END};
  return EVP_RAND_CTX_set_params(seed, params) == 1 ? status::ok : status::failure;
}

// A seed source and an HMAC-DRBG (SHA2-256) under it; both null on failure.
bool make_pair(rand_ctx_ptr& seed, rand_ctx_ptr& drbg) noexcept {
  EVP_RAND* source = rand_provider::seed_source();
  EVP_RAND* hmac = hmac_drbg();
  if (source == nullptr || hmac == nullptr) {
    return false;
  }
  seed.reset(EVP_RAND_CTX_new(source, nullptr));
  // The parent is made ready first, since the DRBG draws from it. No callback is bound yet at this
  // point.
  if (!seed || EVP_RAND_instantiate(seed.get(), 0, 0, nullptr, 0, nullptr) != 1) {
    seed.reset();
    return false;
  }
  // The DRBG is left uninstantiated: its first use does that, which gives the caller time to
  // install a callback. MAC and digest must be set before then.
  drbg.reset(EVP_RAND_CTX_new(hmac, seed.get()));
  char mac[] = "HMAC";
  char digest[] = "SHA2-256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_MAC, mac, 0),
                               OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  if (!drbg || EVP_RAND_CTX_set_params(drbg.get(), params) != 1) {
    drbg.reset();
    seed.reset();
    return false;
  }
  return true;
}

// Serves entropy || nonce once, for the one instantiation of a known-answer run.
struct fixed_entropy {
  const drbg_known_answer* kat;
  bool served = false;
};

// Returns 1, with both counts still zero, unless the request is for exactly entropy plus nonce:
// with 32 and 16 bytes, only a request of 48 is served. A second request would be a reseed, which
// these cases do not have, so it fails the run instead of repeating the same bytes.
uint32_t fixed_entropy_callback(void* context, uint8_t* buffer, uint32_t buffer_size, uint32_t,
                                uint32_t* out_count, uint32_t* out_length) {
  auto* fixed = static_cast<fixed_entropy*>(context);
  const drbg_known_answer& kat = *fixed->kat;
  *out_count = 0;
  *out_length = 0;
  if (fixed->served || buffer_size != kat.entropy_size + kat.nonce_size) {
    return 1;
  }
  std::memcpy(buffer, kat.entropy, kat.entropy_size);
  std::memcpy(buffer + kat.entropy_size, kat.nonce, kat.nonce_size);
  fixed->served = true;
  *out_count = buffer_size;
  *out_length = buffer_size;
  return 0;
}

}  // namespace

drbg::drbg(rand_ctx_ptr seed, rand_ctx_ptr hmac) noexcept : seed_(std::move(seed)), drbg_(std::move(hmac)) {}

// The DRBG goes first: it holds a reference to its parent.
drbg::~drbg() {
  drbg_.reset();
  seed_.reset();
}

status drbg::create(crypto_context& context, int32_t algorithm, uint32_t flags, drbg_ptr& out) noexcept {
  out.reset();
  if (step_fails("random.create")) {
    return status::injected_failure;
  }
  if (flags != 0) {
    return status::invalid_argument;
  }
  if (!context.provides(object_class::random, algorithm) || algorithm != ids::random_hmac_sha256) {
    return status::not_provided;
  }
  rand_ctx_ptr seed;
  rand_ctx_ptr hmac;
  // Locking on the DRBG covers its parent as well, and is enabled before any other thread can see
  // the object.
  if (!make_pair(seed, hmac) || EVP_RAND_enable_locking(hmac.get()) != 1) {
    ERR_clear_error();
    return status::failure;
  }
  out.reset(new (std::nothrow) drbg(std::move(seed), std::move(hmac)));
  return out ? status::ok : status::out_of_memory;
}

// Maps an OpenSSL result to a status. A pending callback exception makes the call a failure even
// when OpenSSL reported success; it stays in its slot for take_exception. The error queue is
// emptied so that old entries do not surface in a later, unrelated call.
status drbg::finish(bool ok) noexcept {
  if (ok && !rand_provider::exception_pending()) {
    return status::ok;
  }
  ERR_clear_error();
  return status::failure;
}

std::exception_ptr drbg::take_exception() noexcept { return rand_provider::take_exception(); }

status drbg::set_entropy_callback(entropy_callback callback, void* context) noexcept {
  if (step_fails("random.set_callback")) {
    return status::injected_failure;
  }
  if (callback == nullptr) {
    return status::invalid_argument;
  }
  return set_binding(seed_.get(), callback, context);
}

status drbg::add_seed(const uint8_t* data, std::size_t n) noexcept {
  if (step_fails("random.add_seed")) {
    return status::injected_failure;
  }
  if (data == nullptr && n != 0) {
    return status::invalid_argument;
  }
  // An exception left by an earlier operation would otherwise make finish report this one as
  // failed.
  rand_provider::clear_exception();
  // The caller's bytes go in as additional input and the entropy argument stays null, so they add
  // to the callback's entropy and cannot take its place.
  return finish(EVP_RAND_reseed(drbg_.get(), 0, nullptr, 0, n != 0 ? data : nullptr, n) == 1);
}

status drbg::generate(uint8_t* out, std::size_t n) noexcept {
  if (step_fails("random.generate")) {
    return status::injected_failure;
  }
  // Tested before the pointer, so a null out with n = 0 is accepted. The DRBG is not touched: it
  // neither instantiates nor asks for entropy, and an exception still pending stays there.
  if (n == 0) {
    return status::ok;
  }
  if (out == nullptr) {
    return status::invalid_argument;
  }
  rand_provider::clear_exception();
  // EVP_RAND_generate splits requests above the DRBG's largest request itself.
  return finish(EVP_RAND_generate(drbg_.get(), out, n, strength, 0, nullptr, 0) == 1);
}

status drbg::set_reseed_interval(uint32_t requests) noexcept {
  unsigned int value = requests;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_DRBG_PARAM_RESEED_REQUESTS, &value),
                               OSSL_PARAM_END};
  return EVP_RAND_CTX_set_params(drbg_.get(), params) == 1 ? status::ok : status::failure;
}

status drbg::reseed_count(uint32_t& out) const noexcept {
  unsigned int value = 0;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_DRBG_PARAM_RESEED_COUNTER, &value), OSSL_PARAM_END};
  if (EVP_RAND_CTX_get_params(drbg_.get(), params) != 1) {
    return status::failure;
  }
  out = value;
  return status::ok;
}

status run_drbg_known_answer(const drbg_known_answer& kat) noexcept {
  rand_ctx_ptr seed;
  rand_ctx_ptr hmac;
  // An empty expected output is refused, because comparing zero bytes would succeed whatever the
  // DRBG did.
  if (kat.expected_size == 0 || !make_pair(seed, hmac)) {
    ERR_clear_error();
    return status::failure;
  }
  fixed_entropy fixed{&kat};
  uint8_t* out = static_cast<uint8_t*>(OPENSSL_malloc(kat.expected_size));
  if (out == nullptr) {
    return status::out_of_memory;
  }
  const unsigned char* pers = kat.personalization != nullptr ? kat.personalization : no_personalization;
  // The callback has to be bound before the instantiation, which asks for entropy at once. Both
  // generate calls write to the same buffer, so the comparison below sees the second output only.
  bool ok =
      set_binding(seed.get(), &fixed_entropy_callback, &fixed) == status::ok &&
      EVP_RAND_instantiate(hmac.get(), strength, 0, pers, kat.personalization_size, nullptr) == 1 &&
      EVP_RAND_generate(hmac.get(), out, kat.expected_size, strength, 0, kat.add1, kat.add1_size) == 1 &&
      EVP_RAND_generate(hmac.get(), out, kat.expected_size, strength, 0, kat.add2, kat.add2_size) == 1;
  if (ok) {
    tamper_output("random.self_test.output", out, kat.expected_size);
    ok = CRYPTO_memcmp(out, kat.expected, kat.expected_size) == 0;
  }
  OPENSSL_clear_free(out, kat.expected_size);
  // The seed source was given the address of `fixed`, so both contexts are freed while it is still
  // in scope, the child before its parent.
  hmac.reset();
  seed.reset();
  if (!ok) {
    ERR_clear_error();
  }
  return ok ? status::ok : status::failure;
}

// Works on instances of its own; the state of this object's generator and its callback are left
// alone. The first failing case ends the run.
status drbg::self_test() noexcept {
  if (step_fails("random.self_test")) {
    return status::injected_failure;
  }
  namespace v = drbg_vectors;
  const drbg_known_answer cases[] = {
      {v::plain_entropy, sizeof v::plain_entropy, v::plain_nonce, sizeof v::plain_nonce, nullptr, 0, nullptr,
       0, nullptr, 0, v::plain_expected, sizeof v::plain_expected},
      {v::adin_entropy, sizeof v::adin_entropy, v::adin_nonce, sizeof v::adin_nonce, nullptr, 0, v::adin_add1,
       sizeof v::adin_add1, v::adin_add2, sizeof v::adin_add2, v::adin_expected, sizeof v::adin_expected},
  };
  for (const drbg_known_answer& kat : cases) {
    if (status s = run_drbg_known_answer(kat); failed(s)) {
      return s;
    }
  }
  return status::ok;
}

}  // namespace qel::toolkit
