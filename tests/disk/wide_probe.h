// The full-width counterpart of xmm_probe.h: calls a function through its pointer
// with every vector register at full width (YMM, or ZMM and the mask registers where
// the processor has AVX-512) loaded with known values, and reads them back right
// after it returns, with no compiled code in between; MXCSR too.
#ifndef QEL_TESTS_DISK_WIDE_PROBE_H
#define QEL_TESTS_DISK_WIDE_PROBE_H

#include <cstdint>

#include "xmm_probe.h"

#if QEL_TEST_HAS_XMM_PROBE
#define QEL_TEST_HAS_WIDE_PROBE 1

namespace qel::test {

#if defined(__x86_64__)
inline constexpr int vector_registers = 32;  // 16 without AVX-512
#else
inline constexpr int vector_registers = 8;
#endif

struct alignas(64) wide_values {
  uint8_t zmm[vector_registers][64];
  uint16_t k[8];
  uint32_t mxcsr;  // loaded before the call, read back after it
};

/// How many vector registers and bytes of each the probe covers here: ZMM0-31 (or
/// ZMM0-7) and K0-7 with AVX-512F, else YMM0-15 (YMM0-7); 0 without AVX.
int probed_registers() noexcept;
int probed_bytes() noexcept;
bool probes_masks() noexcept;

/// As call_with_xmm_probe at full width. Only where probed_registers() > 0.
uint32_t call_with_wide_probe(const void* fn, const uintptr_t (&args)[9], const wide_values& in,
                              wide_values& out);

}  // namespace qel::test

#else
#define QEL_TEST_HAS_WIDE_PROBE 0
#endif

#endif
