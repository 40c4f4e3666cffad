// AES-256-CBC sector engine against OpenSSL EVP, in one run.
//
//   bench_disk_aes --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//                  --benchmark_report_aggregates_only=true
//
// The pairs to read: Engine/SectorsEncrypt vs OpenSsl/Ecb256Encrypt (the AES-NI
// throughput bound) and vs OpenSsl/Cbc256Encrypt (one latency-bound chain);
// Engine/SectorsDecrypt vs OpenSsl/Cbc256Decrypt. For the portable path run the same
// program with OpenSSL's AES instructions masked, e.g.
//   OPENSSL_ia32cap='~0x200000000000000' bench_disk_aes --benchmark_filter='Portable|OpenSsl'
// (add 0x20000000000 to the mask to take SSSE3 away as well, leaving OpenSSL its
// plain table code). "tsc_per_byte" is time-stamp-counter ticks per byte.
#include <openssl/evp.h>

#include <immintrin.h>
#include <x86intrin.h>

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/cpu_features.h"
#include "disk/aes/aes_256_cbc.h"

namespace {

using qel::disk::aes_256_cbc_impl;

const uint8_t key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                         0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                         0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

std::vector<uint8_t> buffer(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

template <class Body>
void timed(benchmark::State& state, size_t bytes, Body&& body) {
  const uint64_t start = __rdtsc();
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  const uint64_t ticks = __rdtsc() - start;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["tsc_per_byte"] =
      static_cast<double>(ticks) / (static_cast<double>(state.iterations()) * bytes);
}

const aes_256_cbc_impl* implementation(bool portable) {
  if (portable) return &qel::disk::aes_256_cbc_portable;
  return qel::cpu::has(qel::cpu::feature::aes) ? qel::disk::aes_256_cbc_aesni() : nullptr;
}

// Args: sector size, count.
void sectors(benchmark::State& state, bool portable, uint32_t encrypt) {
  const aes_256_cbc_impl* impl = implementation(portable);
  if (impl == nullptr) {
    state.SkipWithError("no AES instructions");
    return;
  }
  const auto size = static_cast<uint32_t>(state.range(0));
  const auto count = static_cast<uint32_t>(state.range(1));
  alignas(16) uint8_t context[512];
  impl->set_key(32, key, 512, context);
  auto data = buffer(static_cast<size_t>(size) * count);
  timed(state, data.size(), [&] { impl->crypt_sectors(encrypt, context, 1000, size, count, data.data()); });
}

void with_iv(benchmark::State& state, bool portable, uint32_t encrypt) {
  const aes_256_cbc_impl* impl = implementation(portable);
  if (impl == nullptr) {
    state.SkipWithError("no AES instructions");
    return;
  }
  const auto size = static_cast<uint32_t>(state.range(0));
  const auto count = static_cast<uint32_t>(state.range(1));
  alignas(16) uint8_t context[512];
  impl->set_key(32, key, 512, context);
  const uint8_t iv[16] = {1, 2, 3, 4};
  auto data = buffer(static_cast<size_t>(size) * count);
  timed(state, data.size(),
        [&] { impl->crypt_with_iv(encrypt, context, 16, iv, size, count, data.data(), data.data(), 0); });
}

void multipass(benchmark::State& state, bool portable) {
  const aes_256_cbc_impl* impl = implementation(portable);
  if (impl == nullptr) {
    state.SkipWithError("no AES instructions");
    return;
  }
  const auto size = static_cast<uint32_t>(state.range(0));
  alignas(16) uint8_t context[512];
  impl->set_key(32, key, 512, context);
  auto data = buffer(size);
  timed(state, data.size(), [&] { impl->crypt_sector_multipass(1, context, 1000, size, data.data()); });
}

// OpenSSL over the same number of bytes (sector size x count), one EVP call.
void openssl(benchmark::State& state, const EVP_CIPHER* cipher, bool encrypt) {
  const size_t n = static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1));
  auto data = buffer(n);
  const uint8_t iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  timed(state, n, [&] {
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1);
    EVP_CipherUpdate(ctx, data.data(), &len, data.data(), static_cast<int>(n));
  });
  EVP_CIPHER_CTX_free(ctx);
}

void shapes(benchmark::internal::Benchmark* b) { b->Args({4096, 64})->Args({512, 256}); }

// The processor's AES unit: AESENC throughput with `chains` independent dependency
// chains in flight (items = AESENC instructions). Shows how many chains it takes to
// reach the throughput bound, and so what a CBC chain count or a batch remainder
// costs on this machine.
template <int chains>
__attribute__((target("aes"))) void aesenc_chains(benchmark::State& state) {
  __m128i v[8];
  for (int j = 0; j < 8; ++j) v[j] = _mm_set1_epi32(j);
  const __m128i k = _mm_set1_epi32(0x5A);
  constexpr int per_iteration = 1000;
  for (auto _ : state) {
    for (int n = 0; n < per_iteration; ++n) {
#pragma GCC unroll 8
      for (int j = 0; j < chains; ++j) v[j] = _mm_aesenc_si128(v[j], k);
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * per_iteration * chains);
}
BENCHMARK_TEMPLATE(aesenc_chains, 1)->Name("Hardware/AesencChains/1");
BENCHMARK_TEMPLATE(aesenc_chains, 4)->Name("Hardware/AesencChains/4");
BENCHMARK_TEMPLATE(aesenc_chains, 6)->Name("Hardware/AesencChains/6");
BENCHMARK_TEMPLATE(aesenc_chains, 7)->Name("Hardware/AesencChains/7");
BENCHMARK_TEMPLATE(aesenc_chains, 8)->Name("Hardware/AesencChains/8");

// The capture names are stringised as written.
// clang-format off
BENCHMARK_CAPTURE(openssl, OpenSsl/Ecb256Encrypt, EVP_aes_256_ecb(), true)->Apply(shapes);
BENCHMARK_CAPTURE(openssl, OpenSsl/Cbc256Encrypt, EVP_aes_256_cbc(), true)->Apply(shapes);
BENCHMARK_CAPTURE(openssl, OpenSsl/Cbc256Decrypt, EVP_aes_256_cbc(), false)->Apply(shapes);
BENCHMARK_CAPTURE(sectors, Engine/SectorsEncrypt, false, 1u)->Apply(shapes)->Args({4096, 63});
BENCHMARK_CAPTURE(sectors, Engine/SectorsDecrypt, false, 0u)->Apply(shapes);
BENCHMARK_CAPTURE(with_iv, Engine/WithIvEncrypt, false, 1u)->Apply(shapes);
BENCHMARK_CAPTURE(with_iv, Engine/WithIvDecrypt, false, 0u)->Apply(shapes);
BENCHMARK_CAPTURE(multipass, Engine/Multipass, false)->Args({4096, 1});
BENCHMARK_CAPTURE(sectors, Portable/SectorsEncrypt, true, 1u)->Args({4096, 64});
BENCHMARK_CAPTURE(sectors, Portable/SectorsDecrypt, true, 0u)->Args({4096, 64});
// clang-format on

}  // namespace

BENCHMARK_MAIN();
