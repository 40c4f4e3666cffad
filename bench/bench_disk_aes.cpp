// AES-256-CBC sector engine against OpenSSL EVP, in one run.
//
//   bench_disk_aes --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
//                  --benchmark_report_aggregates_only=true
//   taskset -c 3 bench_disk_aes --table    (every disk algorithm against OpenSSL, as a table)
//   taskset -c 3 bench_disk_aes --table --mask=vaes   (the same with a path forced off)
//   taskset -c 3 bench_disk_aes --table --only=RC5 --counts=7,8,9,16,64   (some rows and counts)
//   taskset -c 3 bench_disk_aes --vector-state   (one sector with KEEP_VECTOR_STATE clear and set)
//
// The pairs to read: Engine/SectorsEncrypt vs OpenSsl/Ecb256Encrypt (the AES-NI
// throughput bound) and vs OpenSsl/Cbc256Encrypt (one latency-bound chain);
// Engine/SectorsDecrypt vs OpenSsl/Cbc256Decrypt. For the code that runs without the
// AES instructions (Portable/* is the bitsliced code, Portable/Vperm* the vector
// permutes) run the same program with OpenSSL's AES instructions masked, e.g.
//   OPENSSL_ia32cap='~0x200000000000000' bench_disk_aes --benchmark_filter='Portable|OpenSsl'
// (--mask=avx2 times the SSSE3 form of the vector permutes; --table --mask=aes with
// the same OPENSSL_ia32cap gives the ratios side by side; add 0x20000000000 to the
// OpenSSL mask to take SSSE3 away as well, leaving OpenSSL its plain table code).
// "tsc_per_byte" is time-stamp-counter ticks per byte.
#include <openssl/evp.h>

#include <immintrin.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/cpu_features.h"
#include "disk/aes/aes_256_cbc.h"
#include "disk/aes/aes_256_cbc_vaes.h"
#include "disk/builders.h"
#include "disk/chosen_path.h"
#include "disk/rc5/rc5_lanes.h"
#include "disk/zvaes/zvaes_aesni.h"

namespace {

using qel::disk::path_slots;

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

// The implementation a table would be built on (AES instructions, else the vector
// permutes, else none), the bitsliced portable one, or the vector permutes.
enum class path { engine, portable, vperm };
const path_slots* implementation(path which) {
  if (which == path::portable) return &qel::disk::aes_256_cbc_portable;
  if (which == path::vperm) return qel::disk::aes_256_cbc_vperm();
  const path_slots* chosen = qel::disk::choose_aes_256_cbc().impl;
  return chosen != &qel::disk::aes_256_cbc_portable ? chosen : nullptr;
}

// Args: sector size, count.
void sectors(benchmark::State& state, path which, uint32_t encrypt) {
  const path_slots* impl = implementation(which);
  if (impl == nullptr) {
    state.SkipWithError("no such implementation here");
    return;
  }
  const auto size = static_cast<uint32_t>(state.range(0));
  const auto count = static_cast<uint32_t>(state.range(1));
  alignas(16) uint8_t context[512];
  impl->set_key(32, key, 512, context);
  auto data = buffer(static_cast<size_t>(size) * count);
  timed(state, data.size(), [&] { impl->crypt_sectors(encrypt, context, 1000, size, count, data.data()); });
}

void with_iv(benchmark::State& state, path which, uint32_t encrypt) {
  const path_slots* impl = implementation(which);
  if (impl == nullptr) {
    state.SkipWithError("no such implementation here");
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

void multipass(benchmark::State& state, path which) {
  const path_slots* impl = implementation(which);
  if (impl == nullptr) {
    state.SkipWithError("no such implementation here");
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

// Threads sharing one key context, each on its own 64 x 4096 bytes: the transforms
// only read the context, so throughput should grow with the threads up to the
// cores given (run under taskset with as many cores).
alignas(64) uint8_t shared_context[512];
void shared_context_threads(benchmark::State& state) {
  const path_slots* impl = implementation(path::engine);
  if (impl == nullptr) {
    state.SkipWithError("no such implementation here");
    return;
  }
  if (state.thread_index() == 0) impl->set_key(32, key, 512, shared_context);
  auto data = buffer(64 * 4096);
  for (auto _ : state) {
    impl->crypt_sectors(1, shared_context, 1000, 4096, 64, data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(shared_context_threads)->Name("Engine/SharedContextEncrypt")->ThreadRange(1, 4)->UseRealTime();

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
BENCHMARK_CAPTURE(sectors, Engine/SectorsEncrypt, path::engine, 1u)->Apply(shapes)->Args({4096, 63});
BENCHMARK_CAPTURE(sectors, Engine/SectorsDecrypt, path::engine, 0u)->Apply(shapes);
BENCHMARK_CAPTURE(with_iv, Engine/WithIvEncrypt, path::engine, 1u)->Apply(shapes);
BENCHMARK_CAPTURE(with_iv, Engine/WithIvDecrypt, path::engine, 0u)->Apply(shapes);
BENCHMARK_CAPTURE(multipass, Engine/Multipass, path::engine)->Args({4096, 1});
BENCHMARK_CAPTURE(sectors, Portable/SectorsEncrypt, path::portable, 1u)->Args({4096, 64});
BENCHMARK_CAPTURE(sectors, Portable/SectorsDecrypt, path::portable, 0u)->Args({4096, 64});
BENCHMARK_CAPTURE(sectors, Portable/VpermSectorsEncrypt, path::vperm, 1u)->Args({4096, 64})->Args({512, 256});
BENCHMARK_CAPTURE(sectors, Portable/VpermSectorsDecrypt, path::vperm, 0u)->Args({4096, 64})->Args({512, 256});
// clang-format on

// ---- The side-by-side table (bench_disk_aes --table) ------------------------------
// Every disk algorithm's run operation (crypt_sectors) against OpenSSL's AES-256 ECB,
// CBC and XTS over the same bytes, for 1, 7, 8, 64 and 1024 sectors of 512 and 4096
// bytes, in one process: each figure is the median of five rounds, the rounds
// interleaving every row so that a change in the machine's load affects all alike.
// OpenSSL's XTS is re-initialised per sector with the sector's tweak, as a disk
// cipher must be. Pin the run to one core (taskset -c N).

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bytes per second of fn over `bytes` bytes, timed for about 20 ms.
template <class Fn>
double rate(size_t bytes, Fn&& fn) {
  fn();
  size_t reps = 0;
  const double start = seconds_now();
  double now = start;
  do {
    fn();
    ++reps;
    now = seconds_now();
  } while (now - start < 0.02);
  return static_cast<double>(bytes) * static_cast<double>(reps) / (now - start);
}

struct table_row {
  std::string name;
  std::function<void(uint8_t*, uint32_t size, uint32_t count)> run;
  std::vector<double> rounds;
};

// The path the catalogue's table runs on, as the library names it.
// (index: 0 AES-256-CBC, 1 RC5-12, 2 RC5-18, 3 ZVAES-256-CBC).
std::string disk_path_name(int index) {
  static constexpr uint32_t ids[] = {DISK_ALG_AES_256_CBC, DISK_ALG_RC5_12, DISK_ALG_RC5_18,
                                     DISK_ALG_ZVAES_256_CBC};
  const char* name = qel::disk::chosen_path(ids[index]);
  return name != nullptr ? name : "unknown";
}

// --counts=7,8,9 replaces the sector counts, --sizes=1024,2048 the sector sizes;
// --only=RC5 keeps the rows whose name
// contains the text (the ratio columns then go).
std::vector<uint32_t> table_counts = {1, 7, 8, 64, 1024};
std::vector<uint32_t> table_sizes = {512, 4096};
std::string table_only;

bool parse_list(const char* list, std::vector<uint32_t>& out) {
  out.clear();
  for (const char* p = list; *p != '\0';) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(p, &end, 10);
    if (end == p || n == 0 || n > 65536 || (*end != ',' && *end != '\0')) {
      std::fprintf(stderr, "bad list %s\n", list);
      return false;
    }
    out.push_back(static_cast<uint32_t>(n));
    p = *end == ',' ? end + 1 : end;
  }
  return !out.empty();
}

int print_table() {
  struct alg {
    const char* name;
    bool (*build)(disk_alg_ops&);
    int index;
  };
  const alg algs[] = {{"AES-256-CBC", qel::disk::build_aes_256_cbc, 0},
                      {"ZVAES-256-CBC", qel::disk::build_zvaes_256_cbc, 3},
                      {"RC5-12", qel::disk::build_rc5_12, 1},
                      {"RC5-18", qel::disk::build_rc5_18, 2}};
  static disk_alg_ops tables[4];
  static uint8_t contexts[4][512];
  for (int i = 0; i < 4; ++i) {
    algs[i].build(tables[i]);
    tables[i].set_key(32, key, 512, contexts[i]);
  }
  std::printf("# processor: ");
  {
    uint32_t brand[12] = {};
    for (uint32_t leaf = 0; leaf < 3; ++leaf) {
      const auto r = qel::cpu::query_leaf(0x80000002u + leaf, 0);
      brand[4 * leaf] = r.eax, brand[4 * leaf + 1] = r.ebx, brand[4 * leaf + 2] = r.ecx,
                brand[4 * leaf + 3] = r.edx;
    }
    char text[49] = {};
    std::memcpy(text, brand, 48);
    std::printf("%s\n", text);
  }
  std::printf("# paths: ");
  for (const alg& a : algs) std::printf("%s %s; ", a.name, disk_path_name(a.index).c_str());
  std::printf("\n");

  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* xts = EVP_CIPHER_fetch(nullptr, "AES-256-XTS", nullptr);
  uint8_t xts_key[64];
  for (int i = 0; i < 64; ++i) xts_key[i] = static_cast<uint8_t>(i * 29 + 3);
  EVP_CipherInit_ex(ctx, xts, nullptr, xts_key, nullptr, 1);
  // One context per OpenSSL row, keyed once; each call resets the IV only.
  EVP_CIPHER_CTX* ecb = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* cbc = EVP_CIPHER_CTX_new();
  const uint8_t zero_iv[16] = {};
  EVP_CipherInit_ex(ecb, EVP_aes_256_ecb(), nullptr, key, zero_iv, 1);
  EVP_CipherInit_ex(cbc, EVP_aes_256_cbc(), nullptr, key, zero_iv, 0);
  EVP_CIPHER_CTX_set_padding(ecb, 0);
  EVP_CIPHER_CTX_set_padding(cbc, 0);
  auto openssl_run = [](EVP_CIPHER_CTX* c) {
    return [c](uint8_t* data, uint32_t size, uint32_t count) {
      const uint8_t iv[16] = {};
      int len = 0;
      EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, iv, -1);
      EVP_CipherUpdate(c, data, &len, data, static_cast<int>(size * count));
    };
  };
  std::vector<table_row> rows;
  rows.push_back({"OpenSSL AES-256-ECB enc", openssl_run(ecb), {}});
  rows.push_back({"OpenSSL AES-256-CBC dec", openssl_run(cbc), {}});
  rows.push_back({"OpenSSL AES-256-XTS enc",
                  [ctx](uint8_t* data, uint32_t size, uint32_t count) {
                    for (uint32_t k = 0; k < count; ++k) {
                      uint8_t tweak[16] = {};
                      const uint32_t sector = 1000 + k;
                      std::memcpy(tweak, &sector, 4);
                      int len = 0;
                      EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, tweak, -1);
                      EVP_CipherUpdate(ctx, data + static_cast<size_t>(k) * size, &len,
                                       data + static_cast<size_t>(k) * size, static_cast<int>(size));
                    }
                  },
                  {}});
  for (int i = 0; i < 4; ++i) {
    for (uint32_t enc : {1u, 0u}) {
      rows.push_back({std::string(algs[i].name) + (enc ? " enc" : " dec"),
                      [i, enc](uint8_t* data, uint32_t size, uint32_t count) {
                        tables[i].crypt_sectors(enc, contexts[i], 1000, size, count, data);
                      },
                      {}});
    }
  }
  const bool ratios = table_only.empty();
  if (!ratios) {
    rows.erase(
        std::remove_if(rows.begin(), rows.end(),
                       [](const table_row& r) { return r.name.find(table_only) == std::string::npos; }),
        rows.end());
  }
  std::printf("\n| sector | count | ");
  for (const auto& r : rows) std::printf("%s | ", r.name.c_str());
  if (ratios) std::printf("AES enc/ECB | AES dec/CBC dec | ZVAES enc/AES enc |");
  std::printf("\n|");
  for (size_t i = 0; i < rows.size() + (ratios ? 5 : 2); ++i) std::printf("---|");
  std::printf("\n");
  for (uint32_t size : table_sizes) {
    for (uint32_t count : table_counts) {
      const size_t bytes = static_cast<size_t>(size) * count;
      auto data = buffer(bytes);
      for (auto& r : rows) r.rounds.clear();
      for (int round = 0; round < 5; ++round) {
        for (auto& r : rows) r.rounds.push_back(rate(bytes, [&] { r.run(data.data(), size, count); }));
      }
      std::vector<double> gbs;
      std::printf("| %u | %u | ", size, count);
      for (auto& r : rows) {
        std::sort(r.rounds.begin(), r.rounds.end());
        gbs.push_back(r.rounds[2] / 1e9);
        std::printf("%.2f | ", gbs.back());
      }
      if (ratios) std::printf("%.2f | %.2f | %.2f |", gbs[3] / gbs[0], gbs[4] / gbs[1], gbs[5] / gbs[3]);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  std::printf("\nGB/s (10^9 bytes per second), median of 5 interleaved rounds of about 20 ms each.\n");
  EVP_CIPHER_free(xts);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_CTX_free(ecb);
  EVP_CIPHER_CTX_free(cbc);
  return 0;
}

// ---- One sector, KEEP_VECTOR_STATE clear against set (bench_disk_aes --vector-state)
// Nanoseconds per crypt_sectors_ex call on one sector of 512 or 4096 bytes, with the
// vector state saved by the table function (flags 0) and by the caller (flags 1),
// for the AES-256-CBC and ZVAES-256-CBC tables as built here: the median of 11
// interleaved rounds of about 20 ms each. Pin the run to one core.
int print_vector_state_costs() {
  struct alg {
    const char* name;
    bool (*build)(disk_alg_ops&);
  };
  const alg algs[] = {{"AES-256-CBC", qel::disk::build_aes_256_cbc},
                      {"ZVAES-256-CBC", qel::disk::build_zvaes_256_cbc}};
  std::printf(
      "| table | sector | direction | ns, flags 0 | ns, flags 1 | ratio |\n|---|---|---|---|---|---|\n");
  for (const alg& a : algs) {
    disk_alg_ops t{};
    a.build(t);
    alignas(64) uint8_t context[512];
    t.set_key(32, key, 512, context);
    for (uint32_t size : {512u, 4096u}) {
      for (uint32_t enc : {1u, 0u}) {
        auto data = buffer(size);
        std::vector<double> costs[2];
        for (int round = 0; round < 11; ++round) {
          for (uint32_t flags : {0u, 1u}) {
            // 32 calls per clock reading, so that the clock's own cost stays out.
            costs[flags].push_back(1e9 / (32 * rate(1, [&] {
                                            for (int i = 0; i < 32; ++i) {
                                              t.crypt_sectors_ex(enc, context, 1000, size, 1, data.data(),
                                                                 data.data(), flags);
                                            }
                                          })));
          }
        }
        for (auto& c : costs) std::sort(c.begin(), c.end());
        std::printf("| %s | %u | %s | %.1f | %.1f | %.2f |\n", a.name, size, enc ? "enc" : "dec", costs[0][5],
                    costs[1][5], costs[0][5] / costs[1][5]);
      }
    }
  }
  return 0;
}

// --mask=vaes,avx512f,avx2,avx,aes: the table with those features masked (each path
// forced off in turn), through the CPU-feature module's test seam.
bool mask_features(const char* list) {
#if defined(QEL_TEST_SEAMS)
  using qel::cpu::feature;
  const struct {
    const char* name;
    feature f;
  } names[] = {{"vaes", feature::vaes}, {"avx512f", feature::avx512f}, {"avx2", feature::avx2},
               {"avx", feature::avx},   {"aes", feature::aes},         {"ssse3", feature::ssse3}};
  std::string rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string name = rest.substr(0, comma);
    bool known = false;
    for (const auto& n : names) {
      if (name == n.name) {
        qel::cpu::clear(n.f);
        known = true;
      }
    }
    if (!known) {
      std::fprintf(stderr, "unknown feature %s\n", name.c_str());
      return false;
    }
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return true;
#else
  (void)list;
  std::fprintf(stderr, "--mask needs the test seams\n");
  return false;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  bool table = false;
  bool vector_state = false;
  int kept = 1;  // --mask applies to the benchmarks too; Google Benchmark does not see it
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) table = true;
    if (std::strcmp(argv[i], "--vector-state") == 0) vector_state = true;
    if (std::strncmp(argv[i], "--mask=", 7) == 0) {
      if (!mask_features(argv[i] + 7)) return 2;
      continue;
    }
    if (std::strncmp(argv[i], "--counts=", 9) == 0) {
      if (!parse_list(argv[i] + 9, table_counts)) return 2;
      continue;
    }
    if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
      if (!parse_list(argv[i] + 8, table_sizes)) return 2;
      continue;
    }
    if (std::strncmp(argv[i], "--only=", 7) == 0) {
      table_only = argv[i] + 7;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  if (table) return print_table();
  if (vector_state) return print_vector_state_costs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
