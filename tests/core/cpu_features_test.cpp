// The CPU-feature module: one probe, the kernel's view of the same bits, and the
// test switch that turns a feature off.
#include "core/cpu_features.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qel::cpu::feature;

struct named_feature {
  feature f;
  const char* cpuinfo_flag;  // as Linux names it in /proc/cpuinfo
};

constexpr named_feature features[] = {
    {feature::sse2, "sse2"},        {feature::ssse3, "ssse3"},       {feature::sse41, "sse4_1"},
    {feature::pclmul, "pclmulqdq"}, {feature::aes, "aes"},           {feature::rdrand, "rdrand"},
    {feature::bmi2, "bmi2"},        {feature::sha, "sha_ni"},        {feature::avx, "avx"},
    {feature::avx2, "avx2"},        {feature::vaes, "vaes"},         {feature::vpclmulqdq, "vpclmulqdq"},
    {feature::avx512f, "avx512f"},  {feature::avx512bw, "avx512bw"}, {feature::avx512vl, "avx512vl"}};
static_assert(std::size(features) == static_cast<std::size_t>(feature::count));

// The flags of the first processor in /proc/cpuinfo; empty where there is none.
std::set<std::string> kernel_flags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) == 0) {
      std::istringstream words(line.substr(line.find(':') + 1));
      for (std::string w; words >> w;) {
        flags.insert(w);
      }
      break;
    }
  }
  return flags;
}

// The kernel reads the same CPUID bits and clears the vector extensions whose
// register state it does not save, so every answer must match its flag. RDSEED is
// not probed at all: nothing uses it, and Linux clears its flag on processors whose
// RDSEED it does not trust (Zen 5) while CPUID still reports it.
TEST(CpuFeatures, AgreeWithTheKernelsFlags) {
#if !defined(__x86_64__) && !defined(__i386__)
  for (const auto& nf : features) {
    EXPECT_FALSE(qel::cpu::has(nf.f)) << nf.cpuinfo_flag;
  }
#else
  const auto flags = kernel_flags();
  if (flags.empty()) {
    GTEST_SKIP() << "no /proc/cpuinfo";
  }
  // Linux also clears RDRAND on AMD processors whose RDRAND it found faulty. The
  // RDRAND entropy source qualifies on GenuineIntel processors only, so elsewhere a
  // hidden RDRAND is never used and the probe may still report it.
  const auto& v = qel::cpu::vendor_leaf();
  const bool intel = v.ebx == 0x756e6547 && v.edx == 0x49656e69 && v.ecx == 0x6c65746e;  // "GenuineIntel"
  for (const auto& nf : features) {
    const bool kernel = flags.count(nf.cpuinfo_flag) == 1;
    if (nf.f == feature::rdrand && !intel && !kernel) {
      continue;
    }
    EXPECT_EQ(qel::cpu::has(nf.f), kernel) << nf.cpuinfo_flag;
  }
#endif
}

TEST(CpuFeatures, ProbeRunsOnceForAllThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (const auto& nf : features) {
        (void)qel::cpu::has(nf.f);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  (void)qel::cpu::vendor_leaf();
  EXPECT_EQ(qel::cpu::probe_count(), 1u);
}

TEST(CpuFeatures, ClearTurnsOneFeatureOffUntilRestore) {
  std::vector<bool> before;
  for (const auto& nf : features) {
    before.push_back(qel::cpu::has(nf.f));
  }
  qel::cpu::clear(feature::aes);
  for (std::size_t i = 0; i < std::size(features); ++i) {
    EXPECT_EQ(qel::cpu::has(features[i].f), features[i].f == feature::aes ? false : bool(before[i]))
        << features[i].cpuinfo_flag;
  }
  qel::cpu::restore();
  for (std::size_t i = 0; i < std::size(features); ++i) {
    EXPECT_EQ(qel::cpu::has(features[i].f), bool(before[i])) << features[i].cpuinfo_flag;
  }
}

}  // namespace
