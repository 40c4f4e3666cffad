// The integrity check's own SHA-256 against OpenSSL's, in one run, and the time of
// verify_file on a 256 MiB file without a trailer against hashing that file once.
//
//   bench_integrity --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//
// Pairs to read: Sha256/Qel vs Sha256/OpenSsl (16 KiB and 16 MiB; our dispatched
// code, the SHA extensions where present), Sha256/QelAvx2 and Sha256/QelPortable vs
// OpenSSL without the SHA extensions (its AVX2 code):
//   OPENSSL_ia32cap=':~0x20000000' bench_integrity --benchmark_filter='Portable|Avx2|OpenSsl'
// and File/VerifyNoTrailer vs File/HashOnce. File/ExactSearch1MiB times the search
// that reads 252 bytes at every candidate offset, over 1 MiB only.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "assurance/integrity_check.h"
#include "assurance/integrity_verify.h"
#include "assurance/sha256.h"
#include "core/cpu_features.h"

namespace {

std::vector<uint8_t> random_data(std::size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    const uint64_t x = rng();
    std::memcpy(v.data() + i, &x, 8);
  }
  return v;
}

// 16 MiB of random bytes; the 16 KiB runs hash its first 16 KiB.
const std::vector<uint8_t>& input() {
  static const std::vector<uint8_t> data = random_data(16 << 20, 5);
  return data;
}

void Sha256_Qel(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const auto& data = input();
  uint8_t out[32];
  for (auto _ : state) {
    qel::sha256_digest(data.data(), n, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  const qel::sha256_impl impl = qel::sha256_selected();
  state.SetLabel(impl == qel::sha256_impl::shani  ? "sha extensions"
                 : impl == qel::sha256_impl::avx2 ? "avx2"
                                                  : "portable");
}

// One implementation, the better ones turned off through the CPU-feature switch.
void Sha256_QelForced(benchmark::State& state, qel::sha256_impl impl) {
  if (impl == qel::sha256_impl::portable) {
    qel::cpu::clear(qel::cpu::feature::avx2);
  }
  qel::cpu::clear(qel::cpu::feature::sha);
  if (qel::sha256_selected() != impl) {
    qel::cpu::restore();
    state.SkipWithError("this processor lacks the implementation");
    return;
  }
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const auto& data = input();
  uint8_t out[32];
  for (auto _ : state) {
    qel::sha256_digest(data.data(), n, out);
    benchmark::DoNotOptimize(out);
  }
  qel::cpu::restore();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Sha256_OpenSsl(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const auto& data = input();
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  uint8_t out[32];
  unsigned len = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), n, out, &len, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK(Sha256_Qel)->Name("Sha256/Qel")->Arg(16 << 10)->Arg(16 << 20);
BENCHMARK_CAPTURE(Sha256_QelForced, portable, qel::sha256_impl::portable)
    ->Name("Sha256/QelPortable")
    ->Arg(16 << 10)
    ->Arg(16 << 20);
BENCHMARK_CAPTURE(Sha256_QelForced, avx2, qel::sha256_impl::avx2)
    ->Name("Sha256/QelAvx2")
    ->Arg(16 << 10)
    ->Arg(16 << 20);
BENCHMARK(Sha256_OpenSsl)->Name("Sha256/OpenSsl")->Arg(16 << 10)->Arg(16 << 20);

// A 256 MiB file of random bytes (no trailer), made once per run.
const std::string& big_file() {
  static const std::string path = [] {
    char name[] = "/tmp/qel-bench-integrity-XXXXXX";
    const int fd = mkstemp(name);
    std::FILE* f = fdopen(fd, "wb");
    for (uint64_t i = 0; i < 16; ++i) {
      const std::vector<uint8_t> chunk = random_data(16 << 20, 100 + i);
      std::fwrite(chunk.data(), 1, chunk.size(), f);
    }
    std::fclose(f);
    return std::string(name);
  }();
  return path;
}

struct RemoveBigFile {
  ~RemoveBigFile() {
    if (const char* keep = std::getenv("QEL_BENCH_KEEP_FILE"); keep == nullptr) {
      std::remove(big_file().c_str());
    }
  }
};

void File_VerifyNoTrailer(benchmark::State& state) {
  static RemoveBigFile cleanup;
  const std::string& path = big_file();
  auto* check = new QEL_integrity_check();
  check->hmac_self_test();
  for (auto _ : state) {
    benchmark::DoNotOptimize(check->verify_file(path.c_str()));
  }
  check->release();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (256 << 20));
}

// Reading the file in 8 KiB pieces and hashing it once with our SHA-256.
void File_HashOnce(benchmark::State& state) {
  const std::string& path = big_file();
  std::vector<uint8_t> buffer(qel::integrity_read_buffer_size);
  uint8_t out[32];
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    qel::sha256 s;
    s.init();
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
      s.update(buffer.data(), got);
    }
    std::fclose(f);
    s.final(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (256 << 20));
}

// The search that reads 252 bytes at every candidate (no screening window), over
// the last 1 MiB of the file.
void File_ExactSearch1MiB(benchmark::State& state) {
  const std::string& path = big_file();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  uint8_t trailer[252];
  for (auto _ : state) {
    // The data seen as 1 MiB long: candidates 1 MiB - 252 down to 253.
    benchmark::DoNotOptimize(
        qel::find_integrity_trailer(1 << 20, qel::integrity_read_stream, f, trailer, nullptr, 0));
  }
  std::fclose(f);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}

BENCHMARK(File_HashOnce)->Name("File/HashOnce")->Unit(benchmark::kMillisecond);
BENCHMARK(File_VerifyNoTrailer)->Name("File/VerifyNoTrailer")->Unit(benchmark::kMillisecond);
BENCHMARK(File_ExactSearch1MiB)->Name("File/ExactSearch1MiB")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
