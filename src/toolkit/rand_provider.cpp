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

constexpr unsigned int seed_strength = 256;
constexpr size_t seed_max_request = 1u << 16;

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
  if (ctx->bound.callback == nullptr || n > UINT32_MAX) {
    return 0;
  }
  uint32_t count = 0;
  uint32_t length = 0;
  try {
    const auto size = static_cast<uint32_t>(n);
    if (ctx->bound.callback(ctx->bound.context, out, size, size, &count, &length) != 0) {
      return 0;
    }
  } catch (...) {
    pending_exception = std::current_exception();
    return 0;
  }
  return count <= n ? count : 0;
}

void* seed_new(void*, void*, const OSSL_DISPATCH*) { return new (std::nothrow) seed_context(); }

void seed_free(void* vctx) { delete static_cast<seed_context*>(vctx); }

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

int seed_instantiate(void* vctx, unsigned int strength, int, const unsigned char*, size_t,
                     const OSSL_PARAM params[]) {
  auto* ctx = static_cast<seed_context*>(vctx);
  if (strength > seed_strength || !seed_set_ctx_params(vctx, params)) {
    return 0;
  }
  ctx->state = EVP_RAND_STATE_READY;
  return 1;
}

int seed_uninstantiate(void* vctx) {
  static_cast<seed_context*>(vctx)->state = EVP_RAND_STATE_UNINITIALISED;
  return 1;
}

int seed_generate(void* vctx, unsigned char* out, size_t outlen, unsigned int strength, int,
                  const unsigned char*, size_t) {
  if (strength > seed_strength) {
    return 0;
  }
  return draw(static_cast<seed_context*>(vctx), out, outlen) == outlen ? 1 : 0;
}

int seed_reseed(void*, int, const unsigned char*, size_t, const unsigned char*, size_t) { return 1; }

size_t seed_get_seed(void* vctx, unsigned char** pout, int entropy, size_t min_len, size_t max_len, int,
                     const unsigned char*, size_t) {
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
  if (got < min_len) {
    OPENSSL_secure_clear_free(buffer, n);
    return 0;
  }
  OPENSSL_cleanse(buffer + got, n - got);
  *pout = buffer;
  return got;
}

void seed_clear_seed(void*, unsigned char* out, size_t outlen) { OPENSSL_secure_clear_free(out, outlen); }

int seed_enable_locking(void*) { return 1; }
int seed_lock(void*) { return 1; }
void seed_unlock(void*) {}

// The parameters both generators of this provider report: their state, and the
// strength and largest request of the seed source.
int report_rand_params(OSSL_PARAM params[], int state) {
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

int seed_get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  return report_rand_params(params, static_cast<seed_context*>(vctx)->state);
}

const OSSL_PARAM* seed_gettable_ctx_params(void*, void*) {
  static const OSSL_PARAM gettable[] = {
      OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr), OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
      OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr), OSSL_PARAM_END};
  return gettable;
}

const OSSL_PARAM* seed_settable_ctx_params(void*, void*) {
  static const OSSL_PARAM settable[] = {OSSL_PARAM_octet_string(binding_param, nullptr, 0), OSSL_PARAM_END};
  return settable;
}

const OSSL_DISPATCH seed_functions[] = {
    {OSSL_FUNC_RAND_NEWCTX, QEL_DISPATCH(&seed_new)},
    {OSSL_FUNC_RAND_FREECTX, QEL_DISPATCH(&seed_free)},
    {OSSL_FUNC_RAND_INSTANTIATE, QEL_DISPATCH(&seed_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, QEL_DISPATCH(&seed_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, QEL_DISPATCH(&seed_generate)},
    {OSSL_FUNC_RAND_RESEED, QEL_DISPATCH(&seed_reseed)},
    {OSSL_FUNC_RAND_GET_SEED, QEL_DISPATCH(&seed_get_seed)},
    {OSSL_FUNC_RAND_CLEAR_SEED, QEL_DISPATCH(&seed_clear_seed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, QEL_DISPATCH(&seed_enable_locking)},
    {OSSL_FUNC_RAND_LOCK, QEL_DISPATCH(&seed_lock)},
    {OSSL_FUNC_RAND_UNLOCK, QEL_DISPATCH(&seed_unlock)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, QEL_DISPATCH(&seed_get_ctx_params)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, QEL_DISPATCH(&seed_gettable_ctx_params)},
    {OSSL_FUNC_RAND_SET_CTX_PARAMS, QEL_DISPATCH(&seed_set_ctx_params)},
    {OSSL_FUNC_RAND_SETTABLE_CTX_PARAMS, QEL_DISPATCH(&seed_settable_ctx_params)},
    {0, nullptr}};

#if defined(QEL_TEST_SEAMS)
// ---- QEL-TEST-DRBG -----------------------------------------------------------------

struct test_drbg {
  unsigned char state[32] = {};
  uint64_t counter = 0;
  int rand_state = EVP_RAND_STATE_UNINITIALISED;
};

void absorb(test_drbg* d, const unsigned char* data, size_t n) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  EVP_DigestUpdate(md, d->state, sizeof d->state);
  if (n != 0) {
    EVP_DigestUpdate(md, data, n);
  }
  EVP_DigestFinal_ex(md, d->state, nullptr);
  EVP_MD_CTX_free(md);
}

void* test_new(void*, void*, const OSSL_DISPATCH*) { return new (std::nothrow) test_drbg(); }
void test_free(void* v) { delete static_cast<test_drbg*>(v); }

int test_instantiate(void* v, unsigned int, int, const unsigned char* pers, size_t perslen,
                     const OSSL_PARAM[]) {
  auto* d = static_cast<test_drbg*>(v);
  *d = test_drbg();
  absorb(d, pers, pers != nullptr ? perslen : 0);
  d->rand_state = EVP_RAND_STATE_READY;
  return 1;
}

int test_uninstantiate(void* v) {
  static_cast<test_drbg*>(v)->rand_state = EVP_RAND_STATE_UNINITIALISED;
  return 1;
}

int test_generate(void* v, unsigned char* out, size_t outlen, unsigned int, int, const unsigned char* adin,
                  size_t adinlen) {
  auto* d = static_cast<test_drbg*>(v);
  if (adin != nullptr && adinlen != 0) {
    absorb(d, adin, adinlen);
  }
  while (outlen > 0) {
    test_drbg block = *d;
    const uint64_t counter = d->counter++;
    absorb(&block, reinterpret_cast<const unsigned char*>(&counter), sizeof counter);
    const size_t n = std::min(outlen, sizeof block.state);
    std::memcpy(out, block.state, n);
    out += n;
    outlen -= n;
  }
  return 1;
}

int test_reseed(void* v, int, const unsigned char* ent, size_t entlen, const unsigned char* adin,
                size_t adinlen) {
  auto* d = static_cast<test_drbg*>(v);
  if (ent != nullptr && entlen != 0) {
    absorb(d, ent, entlen);
  }
  if (adin != nullptr && adinlen != 0) {
    absorb(d, adin, adinlen);
  }
  return 1;
}

int test_get_ctx_params(void* v, OSSL_PARAM params[]) {
  return report_rand_params(params, static_cast<test_drbg*>(v)->rand_state);
}

int test_set_ctx_params(void*, const OSSL_PARAM[]) { return 1; }

const OSSL_DISPATCH test_functions[] = {
    {OSSL_FUNC_RAND_NEWCTX, QEL_DISPATCH(&test_new)},
    {OSSL_FUNC_RAND_FREECTX, QEL_DISPATCH(&test_free)},
    {OSSL_FUNC_RAND_INSTANTIATE, QEL_DISPATCH(&test_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, QEL_DISPATCH(&test_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, QEL_DISPATCH(&test_generate)},
    {OSSL_FUNC_RAND_RESEED, QEL_DISPATCH(&test_reseed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, QEL_DISPATCH(&seed_enable_locking)},
    {OSSL_FUNC_RAND_LOCK, QEL_DISPATCH(&seed_lock)},
    {OSSL_FUNC_RAND_UNLOCK, QEL_DISPATCH(&seed_unlock)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, QEL_DISPATCH(&test_get_ctx_params)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, QEL_DISPATCH(&seed_gettable_ctx_params)},
    {OSSL_FUNC_RAND_SET_CTX_PARAMS, QEL_DISPATCH(&test_set_ctx_params)},
    {0, nullptr}};
#endif

// ---- the provider ------------------------------------------------------------------

const OSSL_ALGORITHM rand_algorithms[] = {
    {"QEL-SEED-CALLBACK", "provider=qel", seed_functions, "seed source answered by an entropy callback"},
#if defined(QEL_TEST_SEAMS)
    {test_drbg_name, "provider=qel", test_functions, "deterministic generator for tests"},
#endif
    {nullptr, nullptr, nullptr, nullptr}};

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

  provider_home() noexcept {
    ctx = OSSL_LIB_CTX_new();
    if (ctx != nullptr && OSSL_PROVIDER_add_builtin(ctx, provider_name, &provider_init) == 1) {
      provider = OSSL_PROVIDER_load(ctx, provider_name);
    }
    if (provider != nullptr) {
      seed = EVP_RAND_fetch(ctx, "QEL-SEED-CALLBACK", nullptr);
    }
  }
  ~provider_home() {
    EVP_RAND_free(seed);
    OSSL_PROVIDER_unload(provider);
    OSSL_LIB_CTX_free(ctx);
  }
  provider_home(const provider_home&) = delete;
  provider_home& operator=(const provider_home&) = delete;
};

}  // namespace

EVP_RAND* seed_source() noexcept {
  static const provider_home home;
  return home.seed;
}

std::exception_ptr take_exception() noexcept { return std::exchange(pending_exception, nullptr); }

void clear_exception() noexcept { pending_exception = nullptr; }

bool exception_pending() noexcept { return static_cast<bool>(pending_exception); }

#if defined(QEL_TEST_SEAMS)
OSSL_PROVIDER* load_into(OSSL_LIB_CTX* ctx) noexcept {
  if (OSSL_PROVIDER_add_builtin(ctx, provider_name, &provider_init) != 1) {
    return nullptr;
  }
  return OSSL_PROVIDER_load(ctx, provider_name);
}
#endif

}  // namespace qel::toolkit::rand_provider
