/*
 * Supplies OpenSSL with a random source whose bytes come from a caller's callback, through a
 * built-in provider in a private library context. seed_source() builds that context on first use
 * and returns the fetched EVP_RAND. A generator made from it needs a binding, passed as a
 * parameter at instantiation or later, before it can deliver bytes; both generate and get_seed
 * then obtain them through draw(). An exception thrown by the callback waits in a per-thread slot,
 * to be collected after the OpenSSL call has returned.
 */
#include "toolkit/rand_provider.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/provider.h>

namespace qel::toolkit::rand_provider {
namespace {

// In bits: the highest strength that instantiate and generate accept, and the value reported to
// OpenSSL.
constexpr unsigned int seed_strength = 256;
// 65536 bytes, reported to OpenSSL, which splits larger generate requests into pieces of this
// size. draw() does not enforce it.
constexpr size_t seed_max_request = 1u << 16;

// Per thread because the callback runs on the thread that called into OpenSSL, so that same thread
// finds the exception. A later exception replaces one that was not taken.
thread_local std::exception_ptr pending_exception;

// OpenSSL's dispatch tables hold every function as void (*)(void). Spelled as a cast
// in the initialiser (not through a helper function) so that the tables are constant
// data and loading the library runs no initialiser of ours.
#define QEL_DISPATCH(f) reinterpret_cast<void (*)(void)>(f)

// ---- QEL-SEED-CALLBACK -------------------------------------------------------------

struct seed_context {
  binding bound{nullptr, nullptr};
  int state = EVP_RAND_STATE_UNINITIALISED;
};

// The bytes that the callback delivered into out (at most n), 0 on any failure. An
// exception is parked for the thread's caller instead of unwinding through OpenSSL.
size_t draw(seed_context* ctx, unsigned char* out, size_t n) noexcept {
  // The callback's sizes are 32-bit, so a larger request is refused before the cast below could
  // truncate it.
  if (ctx->bound.callback == nullptr || n > UINT32_MAX) {
    return 0;
  }
  uint32_t count = 0;
  uint32_t length = 0;
  try {
    const auto size = static_cast<uint32_t>(n);
    // Zero is the callback's success value. Only count is used afterwards; length is received and
    // ignored.
    if (ctx->bound.callback(ctx->bound.context, out, size, size, &count, &length) != 0) {
      return 0;
    }
  } catch (...) {
    pending_exception = std::current_exception();
    return 0;
  }
  // A count above n cannot describe what fits in out, so it is treated as a failure and not
  // clamped.
  return count <= n ? count : 0;
}

// The nothrow form turns an allocation failure into null, since no exception may cross OpenSSL's C
// frames.
void* seed_new(void*, void*, const OSSL_DISPATCH*) { return new (std::nothrow) seed_context(); }

void seed_free(void* vctx) { delete static_cast<seed_context*>(vctx); }

// Without a binding parameter the current binding stays and the call succeeds. The size must match
// exactly because the binding is copied as raw bytes; the context pointer inside it is copied, not
// what it points to, so that object must outlive every draw.
int seed_set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<seed_context*>(vctx);
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, binding_param);
  if (p != nullptr) {
    if (p->data_type != OSSL_PARAM_OCTET_STRING || p->data_size != sizeof(binding)) {
      return 0;
    }
    std::memcpy(&ctx->bound, p->data, sizeof(binding));
  }
  return 1;
}

// The state becomes ready only after the strength and the parameters are accepted; a refusal
// leaves it as it was.
int seed_instantiate(void* vctx, unsigned int strength, int, const unsigned char*, size_t,
                     const OSSL_PARAM params[]) {
  auto* ctx = static_cast<seed_context*>(vctx);
  if (strength > seed_strength || !seed_set_ctx_params(vctx, params)) {
    return 0;
  }
  ctx->state = EVP_RAND_STATE_READY;
  return 1;
}

// Only the state changes; the binding is kept, so a new instantiation may omit the parameter.
int seed_uninstantiate(void* vctx) {
  static_cast<seed_context*>(vctx)->state = EVP_RAND_STATE_UNINITIALISED;
  return 1;
}

int seed_generate(void* vctx, unsigned char* out, size_t outlen, unsigned int strength, int,
                  const unsigned char*, size_t) {
  if (strength > seed_strength) {
    return 0;
  }
  // All or nothing: a short delivery fails the whole request.
  return draw(static_cast<seed_context*>(vctx), out, outlen) == outlen ? 1 : 0;
}

// There is no internal state to refresh, as each draw asks the callback anew.
int seed_reseed(void*, int, const unsigned char*, size_t, const unsigned char*, size_t) { return 1; }

size_t seed_get_seed(void* vctx, unsigned char** pout, int entropy, size_t min_len, size_t max_len, int,
                     const unsigned char*, size_t) {
  // Entropy bits are rounded up to bytes, so 256 gives 32 and 257 gives 33. The result is raised
  // to min_len and then capped at max_len: 256 bits with limits 48 and 64 asks for 48. If max_len
  // is below min_len, the test that follows refuses the request.
  size_t n = entropy > 0 ? (static_cast<size_t>(entropy) + 7) / 8 : 0;
  n = std::min(std::max(n, min_len), max_len);
  if (n == 0 || n < min_len) {
    return 0;
  }
  auto* buffer = static_cast<unsigned char*>(OPENSSL_secure_zalloc(n));
  if (buffer == nullptr) {
    return 0;
  }
  const size_t got = draw(static_cast<seed_context*>(vctx), buffer, n);
  // Fewer bytes than requested are acceptable as long as they reach min_len.
  if (got < min_len) {
    OPENSSL_secure_clear_free(buffer, n);
    return 0;
  }
  // OpenSSL learns only got as the length and passes that to seed_clear_seed, so anything the
  // callback wrote beyond it is wiped here.
  OPENSSL_cleanse(buffer + got, n - got);
  *pout = buffer;
  return got;
}

// Counterpart of seed_get_seed: the buffer must be released with the secure-heap function that
// matches its allocation.
void seed_clear_seed(void*, unsigned char* out, size_t outlen) { OPENSSL_secure_clear_free(out, outlen); }

}  // namespace

// Shared with the test generator.
int generator_enable_locking(void*) noexcept { return 1; }
// Reports success without taking a lock, so these functions do not serialise access to a
// generator.
int generator_lock(void*) noexcept { return 1; }
void generator_unlock(void*) noexcept {}

// Fills in just the parameters that the caller's array asks for; an absent one is skipped, and a
// value that cannot be stored fails the call. The state is passed in because each generator kind
// keeps its own.
int report_generator_params(OSSL_PARAM params[], int state) noexcept {
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
  if (p != nullptr && OSSL_PARAM_set_int(p, state) == 0) {
    return 0;
  }
  p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
  if (p != nullptr && OSSL_PARAM_set_uint(p, seed_strength) == 0) {
    return 0;
  }
  p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, seed_max_request) == 0) {
    return 0;
  }
  return 1;
}

// Must list the same parameters that report_generator_params can answer.
const OSSL_PARAM* generator_gettable_params(void*, void*) noexcept {
  static const OSSL_PARAM gettable[] = {
      OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr), OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
      OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr), OSSL_PARAM_END};
  return gettable;
}

namespace {

int seed_get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  return report_generator_params(params, static_cast<seed_context*>(vctx)->state);
}

const OSSL_PARAM* seed_settable_ctx_params(void*, void*) {
  // Size 0 in this descriptor sets no length; seed_set_ctx_params checks the real size.
  static const OSSL_PARAM settable[] = {OSSL_PARAM_octet_string(binding_param, nullptr, 0), OSSL_PARAM_END};
  return settable;
}

// The casts discard the function types, so the compiler cannot catch a mismatch: each function
// must have the signature OpenSSL defines for its id. The zero entry ends the table.
const OSSL_DISPATCH seed_functions[] = {
    {OSSL_FUNC_RAND_NEWCTX, QEL_DISPATCH(&seed_new)},
    {OSSL_FUNC_RAND_FREECTX, QEL_DISPATCH(&seed_free)},
    {OSSL_FUNC_RAND_INSTANTIATE, QEL_DISPATCH(&seed_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, QEL_DISPATCH(&seed_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, QEL_DISPATCH(&seed_generate)},
    {OSSL_FUNC_RAND_RESEED, QEL_DISPATCH(&seed_reseed)},
    {OSSL_FUNC_RAND_GET_SEED, QEL_DISPATCH(&seed_get_seed)},
    {OSSL_FUNC_RAND_CLEAR_SEED, QEL_DISPATCH(&seed_clear_seed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, QEL_DISPATCH(&generator_enable_locking)},
    {OSSL_FUNC_RAND_LOCK, QEL_DISPATCH(&generator_lock)},
    {OSSL_FUNC_RAND_UNLOCK, QEL_DISPATCH(&generator_unlock)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, QEL_DISPATCH(&seed_get_ctx_params)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, QEL_DISPATCH(&generator_gettable_params)},
    {OSSL_FUNC_RAND_SET_CTX_PARAMS, QEL_DISPATCH(&seed_set_ctx_params)},
    {OSSL_FUNC_RAND_SETTABLE_CTX_PARAMS, QEL_DISPATCH(&seed_settable_ctx_params)},
    {0, nullptr}};

// ---- the provider ------------------------------------------------------------------

const OSSL_ALGORITHM rand_algorithms[] = {
    {"QEL-SEED-CALLBACK", "provider=qel", seed_functions, "seed source answered by an entropy callback"},
    {nullptr, nullptr, nullptr, nullptr}};

// Offers random generators only; any other operation gets null. Clearing no_cache lets OpenSSL
// keep the answer.
const OSSL_ALGORITHM* query_operation(void*, int operation_id, int* no_cache) {
  *no_cache = 0;
  return operation_id == OSSL_OP_RAND ? rand_algorithms : nullptr;
}

void teardown(void*) {}

int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) {
  static const OSSL_DISPATCH dispatch[] = {
      {OSSL_FUNC_PROVIDER_QUERY_OPERATION, QEL_DISPATCH(&query_operation)},
      {OSSL_FUNC_PROVIDER_TEARDOWN, QEL_DISPATCH(&teardown)},
      {0, nullptr}};
  // Only its address is used, as the provider context; the provider's functions ignore that
  // argument, so teardown has nothing to free.
  static int context_tag = 0;
  *out = dispatch;
  *provctx = &context_tag;
  return 1;
}

constexpr char provider_name[] = "qel-random";

// A library context of its own, so that OpenSSL's default context keeps loading its
// default provider as it would without us. Freed at exit, before OpenSSL's own exit
// handler (registered earlier, inside the first OpenSSL call) runs.
struct provider_home {
  OSSL_LIB_CTX* ctx = nullptr;
  OSSL_PROVIDER* provider = nullptr;
  EVP_RAND* seed = nullptr;

  // Each step needs the one before it, so any failure leaves seed null and seed_source() returns
  // null.
  provider_home() noexcept {
    ctx = OSSL_LIB_CTX_new();
    if (ctx != nullptr && OSSL_PROVIDER_add_builtin(ctx, provider_name, &provider_init) == 1) {
      provider = OSSL_PROVIDER_load(ctx, provider_name);
    }
    if (provider != nullptr) {
      seed = EVP_RAND_fetch(ctx, "QEL-SEED-CALLBACK", nullptr);
    }
  }
  // Released in reverse order of creation, the library context last because the other two belong
  // to it. The OpenSSL functions accept null, which covers a partly built object.
  ~provider_home() {
    EVP_RAND_free(seed);
    OSSL_PROVIDER_unload(provider);
    OSSL_LIB_CTX_free(ctx);
  }
  provider_home(const provider_home&) = delete;
  provider_home& operator=(const provider_home&) = delete;
};

}  // namespace

// The static makes construction happen once, even with concurrent first calls; a failed set-up is
// not retried. The pointer stays owned by home, so callers must not free it.
EVP_RAND* seed_source() noexcept {
  static const provider_home home;
  return home.seed;
}

// Empties the slot as it returns the exception, so one is delivered at most once; null means none
// was parked.
std::exception_ptr take_exception() noexcept { return std::exchange(pending_exception, nullptr); }

void clear_exception() noexcept { pending_exception = nullptr; }

bool exception_pending() noexcept { return static_cast<bool>(pending_exception); }

}  // namespace qel::toolkit::rand_provider
