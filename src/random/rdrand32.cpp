#include "random/rdrand32.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QEL_HAVE_X86 1
#endif

namespace {

// 0: not yet computed, 1: not supported, 2: supported.
std::atomic<uint8_t> support_cache{0};
std::atomic<uint32_t> support_queries{0};

constexpr uint32_t rdrand_bit = 1u << 30;

bool read_support() noexcept {
  support_queries.fetch_add(1, std::memory_order_relaxed);
#if defined(QEL_HAVE_X86)
  QEL_cpuid_leaf leaf0;
  QEL_cpuid_leaf leaf1;
  if (__get_cpuid(0, &leaf0.eax, &leaf0.ebx, &leaf0.ecx, &leaf0.edx) == 0) {
    return false;
  }
  // A processor whose highest leaf is 0 leaves leaf 1 zero, which does not qualify.
  __get_cpuid(1, &leaf1.eax, &leaf1.ebx, &leaf1.ecx, &leaf1.edx);
  return QEL_rdrand32::qualifies(leaf0, leaf1);
#else
  return false;
#endif
}

}  // namespace

bool QEL_rdrand32::qualifies(const QEL_cpuid_leaf& leaf0, const QEL_cpuid_leaf& leaf1) noexcept {
  // The vendor string is EBX, EDX, ECX in that order.
  char vendor[12];
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  if (std::memcmp(vendor, "GenuineIntel", sizeof vendor) != 0) {
    return false;
  }
  return (leaf1.ecx & rdrand_bit) != 0;
}

bool QEL_rdrand32::is_supported() noexcept {
  uint8_t cached = support_cache.load(std::memory_order_acquire);
  if (cached == 0) {
    cached = read_support() ? 2 : 1;
    support_cache.store(cached, std::memory_order_release);
  }
  return cached == 2;
}

#if defined(QEL_HAVE_X86)
__attribute__((target("rdrnd"))) bool QEL_rdrand32::next_word(uint32_t& word) noexcept {
  unsigned int value = 0;
  if (_rdrand32_step(&value) == 0) {
    return false;
  }
  word = value;
  return true;
}
#else
bool QEL_rdrand32::next_word(uint32_t&) noexcept { return false; }
#endif

#if defined(QEL_TEST_SEAMS)
uint32_t qel::seams::rdrand_support_queries() noexcept { return support_queries.load(); }
#endif
