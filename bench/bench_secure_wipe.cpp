// The secure wipe against a plain memset of the same bytes, on warm pages, and the
// cost it adds to freeing a large buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/buffer.h"
#include "core/secure_wipe.h"

namespace {

void Wipe_Secure(benchmark::State& state) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    qel::secure_wipe(bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Wipe_Memset(benchmark::State& state) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    std::memset(bytes.data(), 0, bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// A buffer grown to n bytes and released: allocation, first touch, wipe, free.
void Buffer_GrowAndRelease(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    auto* buffer = new QEL_buffer();
    buffer->set_size(n, 0);
    buffer->release();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

}  // namespace

BENCHMARK(Wipe_Secure)->Name("Wipe/Secure")->Arg(64)->Arg(4 << 10)->Arg(1 << 20)->Arg(256 << 20);
BENCHMARK(Wipe_Memset)->Name("Wipe/Memset")->Arg(64)->Arg(4 << 10)->Arg(1 << 20)->Arg(256 << 20);
BENCHMARK(Buffer_GrowAndRelease)
    ->Name("Buffer/GrowAndRelease")
    ->Arg(1 << 20)
    ->Arg(256 << 20)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
