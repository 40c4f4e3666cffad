// Processor access for the RDRAND entropy source.
#ifndef QEL_RANDOM_RDRAND32_H
#define QEL_RANDOM_RDRAND32_H

#include <cstdint>

#include "core/cpu_features.h"

/// The processor's RDRAND instruction, 32 bits at a time. Holds no data; the code
/// that uses RDRAND and CPUID is compiled for them per function, so the library runs
/// on any x86-64 and answers "not supported" elsewhere.
class QEL_rdrand32 {
 public:
  /// True when the processor is a "GenuineIntel" one whose CPUID leaf 1 reports
  /// RDRAND (ECX bit 30): the rule of qualifies on the leaves of the library's one
  /// CPU probe (core/cpu_features.h), and false where a test cleared RDRAND there.
  static bool is_supported() noexcept;

  /// The rule of is_supported on given CPUID leaves 0 and 1. Processors of other
  /// vendors never qualify, whatever they report.
  static bool qualifies(const qel::cpu::cpuid_leaf& leaf0, const qel::cpu::cpuid_leaf& leaf1) noexcept;

  /// One RDRAND attempt: on success stores the value in word and returns true; when
  /// the processor has no value ready returns false and leaves word alone. Call only
  /// where is_supported() is true.
  static bool next_word(uint32_t& word) noexcept;
};

#endif
