/*
 * Decides from CPUID data whether RDRAND may be used and makes single attempts at it, leaving
 * retries to the caller. Builds without QEL_ISA_X86 get a next_word that always fails.
 */
#include "random/rdrand32.h"

#include <cstring>

#include "core/isa_target.h"

#if defined(QEL_ISA_X86)
#include <immintrin.h>
#endif

namespace {
constexpr uint32_t rdrand_bit = 1u << 30;
}  // namespace

bool QEL_rdrand32::qualifies(const qel::cpu::cpuid_leaf& leaf0, const qel::cpu::cpuid_leaf& leaf1) noexcept {
  // The vendor string is EBX, EDX, ECX in that order.
  char vendor[12];
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  // Compares exactly 12 bytes because vendor has no terminating null, which a string comparison
  // would need.
  if (std::memcmp(vendor, "GenuineIntel", sizeof vendor) != 0) {
    return false;
  }
  return (leaf1.ecx & rdrand_bit) != 0;
}

bool QEL_rdrand32::is_supported() noexcept {
  return qel::cpu::has(qel::cpu::feature::rdrand) &&
         qualifies(qel::cpu::vendor_leaf(), qel::cpu::feature_leaf());
}

#if defined(QEL_ISA_X86)
QEL_FN_ISA_RDRAND bool QEL_rdrand32::next_word(uint32_t& word) noexcept {
  unsigned int value = 0;
  // A return of 0 means the instruction delivered nothing, so value must not be used.
  if (_rdrand32_step(&value) == 0) {
    return false;
  }
  word = value;
  return true;
}
#else
bool QEL_rdrand32::next_word(uint32_t&) noexcept { return false; }
#endif
