#include "disk/aes/cpu_features.h"

#include <atomic>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qel::disk {
namespace {

// Two bytes: whether CPUID has been asked, and its answer. The answer is published
// before the flag, so a reader that sees the flag sees the answer.
std::atomic<uint8_t> aes_ni_tested{0};
std::atomic<uint8_t> aes_ni_answer{0};

bool query_cpuid() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return false;
  }
  return (ecx & (1u << 25)) != 0;
#else
  return false;
#endif
}

}  // namespace

bool aes_ni_available() noexcept {
  if (aes_ni_tested.load(std::memory_order_acquire) == 0) {
    aes_ni_answer.store(query_cpuid() ? 1 : 0, std::memory_order_relaxed);
    aes_ni_tested.store(1, std::memory_order_release);
  }
  return aes_ni_answer.load(std::memory_order_relaxed) != 0;
}

}  // namespace qel::disk
