// The processor features the library dispatches on: one probe per process, read by
// every instruction-set choice (disk AES, SHA-256, RDRAND, the vector paths).
#ifndef QEL_CORE_CPU_FEATURES_H
#define QEL_CORE_CPU_FEATURES_H

#include <cstdint>

namespace qel::cpu {

/// The instruction-set extensions that the library's code paths need. A feature
/// that needs register state the operating system must save (YMM for AVX and the
/// 256-bit forms, ZMM and the mask registers for AVX-512) is reported only when
/// XCR0 says the system saves that state.
enum class feature : uint8_t {
  sse2,
  ssse3,
  sse41,
  pclmul,
  aes,
  rdrand,
  bmi2,
  sha,
  avx,
  avx2,
  vaes,        // VEX.256 forms (with AVX); the EVEX.512 forms need avx512f as well
  vpclmulqdq,  // likewise
  avx512f,
  avx512bw,
  avx512vl,
  count
};

/// True when the processor and the operating system support the feature. The
/// probe (CPUID, XGETBV) runs once, on the first question from any thread; later
/// questions read its answer. Always false off x86 (32- and 64-bit).
bool has(feature f) noexcept;

/// The registers of one CPUID leaf.
struct cpuid_leaf {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

/// CPUID leaf 0 (highest basic leaf, vendor string) and leaf 1 (family and model,
/// feature flags) as the one probe read them, for rules that go beyond a feature
/// bit (a vendor check). All zero off x86, or where the processor lacks leaf 1.
const cpuid_leaf& vendor_leaf() noexcept;
const cpuid_leaf& feature_leaf() noexcept;

/// CPUID with the given leaf and sub-leaf, run now (for enumeration leaves such as
/// 0xD, the XSAVE state layout, or the brand string at 0x80000002). All zero off x86
/// or above the highest basic or extended leaf.
cpuid_leaf query_leaf(uint32_t leaf, uint32_t subleaf) noexcept;

// Defined in the tests' library only (QEL_TEST_SEAMS): a use elsewhere does not link.
/// Test only: from now on has(f) answers false, so the code paths that need f give
/// way to the next best one on their next choice.
void clear(feature f) noexcept;
/// Test only: has() answers with the probe again (undoes every clear).
void restore() noexcept;
/// Test only: how many times the probe has run in this process (at most once).
uint32_t probe_count() noexcept;

}  // namespace qel::cpu

#endif
