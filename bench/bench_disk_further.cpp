// Throughput of the disk algorithms' run operation (crypt_sectors over 64 sectors of
// 512 or 4096 bytes), both directions, for the further algorithms and AES-256-CBC
// in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "disk/builders.h"

namespace {

// An algorithm's display name and the function that fills its operation table; a false result from
// build turns the run into a reported error.
struct algorithm {
  const char* name;
  bool (*build)(disk_alg_ops&);
};

const algorithm algorithms[] = {
    {"AES-256-CBC", qel::disk::build_aes_256_cbc},
    {"ZVAES-256-CBC", qel::disk::build_zvaes_256_cbc},
    {"RC5-12", qel::disk::build_rc5_12},
    {"RC5-18", qel::disk::build_rc5_18},
};

// Table, key context and data are prepared before the loop, so only crypt_sectors is timed.
void run_of_sectors(benchmark::State& state, const algorithm& alg, uint32_t encrypt) {
  const uint32_t sector_size = static_cast<uint32_t>(state.range(0));
  constexpr uint32_t count = 64;
  disk_alg_ops t{};
  if (!alg.build(t)) {
    state.SkipWithError("table not built");
    return;
  }
  std::vector<uint8_t> key(32), context(512);
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  t.set_key(32, key.data(), 512, context.data());
  std::vector<uint8_t> data(size_t(sector_size) * count, 0xA5);
  for (auto _ : state) {
    // Works in place, so each pass transforms the previous pass's output; decryption therefore
    // starts from bytes that were never encrypted.
    t.crypt_sectors(encrypt, context.data(), 1000, sector_size, count, data.data());
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  // With 512-byte sectors, one iteration counts 64 * 512 = 32768 bytes.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// The initialiser runs before main, so the benchmarks are registered by the time BENCHMARK_MAIN
// runs them.
[[maybe_unused]] const bool registered = [] {
  for (const auto& alg : algorithms) {
    for (uint32_t encrypt : {1u, 0u}) {
      const std::string name = std::string(alg.name) + (encrypt ? "/encrypt" : "/decrypt");
      // The lambda runs after this loop ends: alg may be held by reference because the array is
      // static, but encrypt must be copied.
      benchmark::RegisterBenchmark(name.c_str(),
                                   [&alg, encrypt](benchmark::State& s) { run_of_sectors(s, alg, encrypt); })
          ->Arg(512)
          ->Arg(4096);
    }
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
