/*
 * Implements an OpenSSL provider with one random generator whose output depends only on the bytes
 * fed to it, so tests can repeat a key generation. Instantiate, reseed and additional input all go
 * through absorb, which chains them into a SHA-256 state; generate hashes that state with a
 * running counter. load_into registers the provider in a library context, and OpenSSL then reaches
 * the functions through the dispatch tables.
 */
#include "toolkit/test_drbg_provider.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include "toolkit/rand_provider.h"

namespace qel::toolkit::test_drbg_provider {
namespace {

using namespace rand_provider;

// OpenSSL's dispatch tables hold every function as void (*)(void).
#define QEL_DISPATCH(f) reinterpret_cast<void (*)(void)>(f)

struct test_drbg {
  unsigned char state[32] = {};
  uint64_t counter = 0;
  int rand_state = EVP_RAND_STATE_UNINITIALISED;
};

// Replaces the state with SHA-256(state || data). The result depends on order and on how the data
// is split: absorbing "ab" differs from absorbing "a" and then "b".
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
  // The state and counter were just reset and neither the parent nor any entropy is consulted, so
  // two instances given the same pers produce the same stream.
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
  // Each block is hashed in a copy, so output moves only the counter and leaves the chained state
  // alone. A request for 40 bytes takes 32 from one counter value and 8 from the next and drops
  // the other 24, so two requests for 20 bytes give a different stream than one for 40.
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
  // A reseed without entropy, as add_seed makes it, absorbs only the additional input. The counter
  // is not reset, so output also depends on how many blocks were drawn before.
  if (ent != nullptr && entlen != 0) {
    absorb(d, ent, entlen);
  }
  if (adin != nullptr && adinlen != 0) {
    absorb(d, adin, adinlen);
  }
  return 1;
}

int test_get_ctx_params(void* v, OSSL_PARAM params[]) {
  return report_generator_params(params, static_cast<test_drbg*>(v)->rand_state);
}

int test_set_ctx_params(void*, const OSSL_PARAM[]) { return 1; }

const OSSL_DISPATCH test_functions[] = {
    {OSSL_FUNC_RAND_NEWCTX, QEL_DISPATCH(&test_new)},
    {OSSL_FUNC_RAND_FREECTX, QEL_DISPATCH(&test_free)},
    {OSSL_FUNC_RAND_INSTANTIATE, QEL_DISPATCH(&test_instantiate)},
    {OSSL_FUNC_RAND_UNINSTANTIATE, QEL_DISPATCH(&test_uninstantiate)},
    {OSSL_FUNC_RAND_GENERATE, QEL_DISPATCH(&test_generate)},
    {OSSL_FUNC_RAND_RESEED, QEL_DISPATCH(&test_reseed)},
    {OSSL_FUNC_RAND_ENABLE_LOCKING, QEL_DISPATCH(&generator_enable_locking)},
    {OSSL_FUNC_RAND_LOCK, QEL_DISPATCH(&generator_lock)},
    {OSSL_FUNC_RAND_UNLOCK, QEL_DISPATCH(&generator_unlock)},
    {OSSL_FUNC_RAND_GET_CTX_PARAMS, QEL_DISPATCH(&test_get_ctx_params)},
    {OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, QEL_DISPATCH(&generator_gettable_params)},
    {OSSL_FUNC_RAND_SET_CTX_PARAMS, QEL_DISPATCH(&test_set_ctx_params)},
    {0, nullptr}};

const OSSL_ALGORITHM rand_algorithms[] = {
    {name, "provider=qel-test", test_functions, "deterministic generator for tests"},
    {nullptr, nullptr, nullptr, nullptr}};

const OSSL_ALGORITHM* query_operation(void*, int operation_id, int* no_cache) {
  *no_cache = 0;
  // Other operations get null, so digests and RSA must come from another provider in the same
  // context.
  return operation_id == OSSL_OP_RAND ? rand_algorithms : nullptr;
}

void teardown(void*) {}

int provider_init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out, void** provctx) {
  static const OSSL_DISPATCH dispatch[] = {
      {OSSL_FUNC_PROVIDER_QUERY_OPERATION, QEL_DISPATCH(&query_operation)},
      {OSSL_FUNC_PROVIDER_TEARDOWN, QEL_DISPATCH(&teardown)},
      {0, nullptr}};
  // The functions here ignore their provider context, so one static address can serve every load.
  static int context_tag = 0;
  *out = dispatch;
  *provctx = &context_tag;
  return 1;
}

constexpr char provider_name[] = "qel-test-random";

}  // namespace

OSSL_PROVIDER* load_into(OSSL_LIB_CTX* ctx) noexcept {
  // Registration makes the name known to this context only and must come before the load by name.
  // The caller owns the returned handle and has to unload it.
  if (OSSL_PROVIDER_add_builtin(ctx, provider_name, &provider_init) != 1) {
    return nullptr;
  }
  return OSSL_PROVIDER_load(ctx, provider_name);
}

}  // namespace qel::toolkit::test_drbg_provider
