// Processor access for the RDRAND entropy source.
#ifndef QEL_RANDOM_RDRAND32_H
#define QEL_RANDOM_RDRAND32_H

#include <cstdint>

/// The registers of one CPUID leaf.
struct QEL_cpuid_leaf {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

/// The processor's RDRAND instruction, 32 bits at a time. Holds no data; the code
/// that uses RDRAND and CPUID is compiled for them per function, so the library runs
/// on any x86-64 and answers "not supported" elsewhere.
class QEL_rdrand32 {
 public:
  /// True when the processor is a "GenuineIntel" one whose CPUID leaf 1 reports
  /// RDRAND (ECX bit 30). Computed on the first call and cached for the process;
  /// concurrent first calls compute the same answer.
  static bool is_supported() noexcept;

  /// The rule of is_supported on given CPUID leaves 0 and 1. Processors of other
  /// vendors never qualify, whatever they report.
  static bool qualifies(const QEL_cpuid_leaf& leaf0, const QEL_cpuid_leaf& leaf1) noexcept;

  /// One RDRAND attempt: on success stores the value in word and returns true; when
  /// the processor has no value ready returns false and leaves word alone. Call only
  /// where is_supported() is true.
  static bool next_word(uint32_t& word) noexcept;
};

#if defined(QEL_TEST_SEAMS)
namespace qel::seams {
/// How many times QEL_rdrand32 has read the processor's CPUID leaves.
uint32_t rdrand_support_queries() noexcept;
}  // namespace qel::seams
#endif

#endif
