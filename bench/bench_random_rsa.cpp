// The random generator and RSA-2048 key generation against OpenSSL, in one run.
//
//   bench_random_rsa --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Pairs to read:
// - Ours/GenerateKeyPair vs OpenSsl/PkeyKeygenRsa2048: one RSA-2048 generation per
//   repetition; RSA generation varies a lot from key to key (0.1 s to 2 s), so both run
//   many repetitions (--benchmark_filter='KeyPair|Keygen' runs 25 each, and the median
//   is the figure to compare). Ours includes the context pair, drawing and mixing in
//   256 bytes from the random generator and the PKCS #1 exports.
// - Ours/GetRandom/N vs OpenSsl/HmacDrbg/N: N bytes per call from our generator
//   (HMAC_DRBG SHA-256 behind the object layer) and from OpenSSL's own HMAC-DRBG
//   (SHA2-256) through EVP_RAND under OpenSSL's primary DRBG.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "core/interface_ptr.h"
#include "qel/interface_names.h"
#include "qel/qel.h"
#include "qel/random.h"

namespace {

struct tree {
  QELi_factory* root = QEL_create_interface_factory();
  ~tree() {
    root->shutdown();
    root->release();
  }
};

tree& shared_tree() {
  static tree t;
  return t;
}

constexpr int keygen_repetitions = 25;

void Ours_GenerateKeyPair(benchmark::State& state) {
  QEL_interface_ptr<QELi_crypto_asym_key_gen2> gen(
      qel_request<QELi_crypto_asym_key_gen2>(shared_tree().root, qel::names::crypto_asym_key_gen2));
  for (auto _ : state) {
    gen->generate_key_pair();
    benchmark::DoNotOptimize(gen->get_private_key()->data());
  }
}
BENCHMARK(Ours_GenerateKeyPair)
    ->Iterations(1)
    ->Repetitions(keygen_repetitions)
    ->Unit(benchmark::kMillisecond);

void OpenSsl_PkeyKeygenRsa2048(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) != 1 ||
        EVP_PKEY_keygen(ctx, &key) != 1) {
      state.SkipWithError("OpenSSL key generation failed");
    }
    benchmark::DoNotOptimize(key);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
  }
}
BENCHMARK(OpenSsl_PkeyKeygenRsa2048)
    ->Iterations(1)
    ->Repetitions(keygen_repetitions)
    ->Unit(benchmark::kMillisecond);

void Ours_GetRandom(benchmark::State& state) {
  QEL_interface_ptr<QELi_rand_source> random(
      qel_request<QELi_rand_source>(shared_tree().root, qel::names::rand_source));
  std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    random->get_random(static_cast<uint32_t>(out.size()), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Ours_GetRandom)->Arg(32)->Arg(4096);

void OpenSsl_HmacDrbg(benchmark::State& state) {
  EVP_RAND* rand = EVP_RAND_fetch(nullptr, "HMAC-DRBG", nullptr);
  EVP_RAND_CTX* drbg = EVP_RAND_CTX_new(rand, RAND_get0_primary(nullptr));
  char mac[] = "HMAC";
  char digest[] = "SHA2-256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_MAC, mac, 0),
                               OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  if (drbg == nullptr || EVP_RAND_instantiate(drbg, 256, 0, nullptr, 0, params) != 1 ||
      EVP_RAND_enable_locking(drbg) != 1) {
    state.SkipWithError("OpenSSL HMAC-DRBG unavailable");
  }
  std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    EVP_RAND_generate(drbg, out.data(), out.size(), 256, 0, nullptr, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  EVP_RAND_CTX_free(drbg);
  EVP_RAND_free(rand);
}
BENCHMARK(OpenSsl_HmacDrbg)->Arg(32)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
