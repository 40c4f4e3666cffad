#include "core/cpu_features.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define QEL_CPU_X86 1
#endif

namespace qel::cpu {
namespace {

struct probe_result {
  cpuid_leaf leaf0;
  cpuid_leaf leaf1;
  uint32_t features = 0;
};

constexpr uint32_t bit(feature f) { return 1u << static_cast<unsigned>(f); }
static_assert(static_cast<unsigned>(feature::count) <= 32, "the features fit one word");

#if defined(QEL_TEST_SEAMS)
std::atomic<uint32_t> cleared{0};
std::atomic<uint32_t> probes{0};
#endif

#if defined(QEL_CPU_X86)
// XCR0: the register state the operating system saves on a context switch
// (Intel SDM vol. 1, 13.3). Only read where CPUID reports OSXSAVE.
uint64_t read_xcr0() noexcept {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (uint64_t{hi} << 32) | lo;
}
#endif

probe_result run_probe() noexcept {
  probe_result r;
#if defined(QEL_TEST_SEAMS)
  probes.fetch_add(1, std::memory_order_relaxed);
#endif
#if defined(QEL_CPU_X86)
  cpuid_leaf& l0 = r.leaf0;
  cpuid_leaf& l1 = r.leaf1;
  if (__get_cpuid(0, &l0.eax, &l0.ebx, &l0.ecx, &l0.edx) == 0 || l0.eax < 1) {
    return r;
  }
  __cpuid(1, l1.eax, l1.ebx, l1.ecx, l1.edx);
  cpuid_leaf l7;
  if (l0.eax >= 7) {
    __cpuid_count(7, 0, l7.eax, l7.ebx, l7.ecx, l7.edx);
  }

  // Bit numbers: Intel SDM vol. 2A, CPUID, tables 3-10, 3-11 and the leaf 7 table.
  auto set = [&r](feature f, bool on) {
    if (on) {
      r.features |= bit(f);
    }
  };
  set(feature::sse2, (l1.edx >> 26) & 1);
  set(feature::ssse3, (l1.ecx >> 9) & 1);
  set(feature::sse41, (l1.ecx >> 19) & 1);
  set(feature::pclmul, (l1.ecx >> 1) & 1);
  set(feature::aes, (l1.ecx >> 25) & 1);
  set(feature::rdrand, (l1.ecx >> 30) & 1);
  set(feature::bmi2, (l7.ebx >> 8) & 1);
  set(feature::sha, (l7.ebx >> 29) & 1);

  // The vector extensions count only where the operating system saves their
  // registers: XMM and YMM (XCR0 bits 1 and 2) for AVX; in addition the opmask
  // and both halves of the ZMM file (bits 5, 6, 7) for AVX-512.
  const bool osxsave = (l1.ecx >> 27) & 1;
  const uint64_t xcr0 = osxsave ? read_xcr0() : 0;
  const bool ymm = (xcr0 & 0x6) == 0x6;
  const bool zmm = ymm && (xcr0 & 0xE0) == 0xE0;
  const bool avx = ymm && ((l1.ecx >> 28) & 1);
  set(feature::avx, avx);
  set(feature::avx2, avx && ((l7.ebx >> 5) & 1));
  set(feature::vaes, avx && ((l7.ecx >> 9) & 1));
  set(feature::vpclmulqdq, avx && ((l7.ecx >> 10) & 1));
  const bool avx512f = avx && zmm && ((l7.ebx >> 16) & 1);
  set(feature::avx512f, avx512f);
  set(feature::avx512bw, avx512f && ((l7.ebx >> 30) & 1));
  set(feature::avx512vl, avx512f && ((l7.ebx >> 31) & 1));
#endif
  return r;
}

// A function-local constant: computed once, on first use, by whichever thread
// asks first (the others wait), and never at load time.
const probe_result& probed() noexcept {
  static const probe_result result = run_probe();
  return result;
}

}  // namespace

bool has(feature f) noexcept {
  uint32_t features = probed().features;
#if defined(QEL_TEST_SEAMS)
  features &= ~cleared.load(std::memory_order_relaxed);
#endif
  return (features & bit(f)) != 0;
}

const cpuid_leaf& vendor_leaf() noexcept { return probed().leaf0; }

const cpuid_leaf& feature_leaf() noexcept { return probed().leaf1; }

cpuid_leaf query_leaf(uint32_t leaf, uint32_t subleaf) noexcept {
  cpuid_leaf r;
#if defined(QEL_CPU_X86)
  // Basic leaves up to leaf 0's EAX, extended ones up to leaf 0x80000000's EAX.
  const uint32_t highest = leaf >= 0x80000000u ? __get_cpuid_max(0x80000000u, nullptr) : vendor_leaf().eax;
  if (leaf <= highest) {
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  }
#else
  (void)leaf;
  (void)subleaf;
#endif
  return r;
}

#if defined(QEL_TEST_SEAMS)
void clear(feature f) noexcept { cleared.fetch_or(bit(f), std::memory_order_relaxed); }

void restore() noexcept { cleared.store(0, std::memory_order_relaxed); }

uint32_t probe_count() noexcept { return probes.load(std::memory_order_relaxed); }
#endif

}  // namespace qel::cpu
