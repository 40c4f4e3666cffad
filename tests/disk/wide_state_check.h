// Checks that a table function called with KEEP_VECTOR_STATE clear gives back every
// vector register at full width (wide_probe.h), for the paths that promise it.
#ifndef QEL_TESTS_DISK_WIDE_STATE_CHECK_H
#define QEL_TESTS_DISK_WIDE_STATE_CHECK_H

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "wide_probe.h"

#if QEL_TEST_HAS_WIDE_PROBE

namespace qel::test {

inline wide_values known_wide_values() {
  wide_values v{};
  for (int r = 0; r < vector_registers; ++r) {
    for (int i = 0; i < 64; ++i) v.zmm[r][i] = static_cast<uint8_t>(0x31 * r + 7 * i + 3);
  }
  for (int i = 0; i < 8; ++i) v.k[i] = static_cast<uint16_t>(0xA5C3 ^ (0x1111 * i));
  v.mxcsr = 0xFFC0;  // every exception masked, round toward zero, flush to zero, denormals as zero
  return v;
}

/// Calls fn(args) under the full-width probe and expects every probed register and
/// mask back as it was; returns fn's result. Twice: with every byte of the registers
/// set, and with their upper halves zero (the i686 thunks end with VZEROUPPER then).
inline uint32_t expect_full_width_kept(const std::string& what, const void* fn, const uintptr_t (&args)[9]) {
  uint32_t result = 0;
  for (const bool upper_zero : {false, true}) {
    wide_values in = known_wide_values();
    if (upper_zero) {
      for (auto& reg : in.zmm) std::memset(reg + 16, 0, sizeof reg - 16);
    }
    wide_values out{};
    result = call_with_wide_probe(fn, args, in, out);
    const std::string how = upper_zero ? " (upper halves zero)" : "";
    for (int r = 0; r < probed_registers(); ++r) {
      EXPECT_EQ(std::memcmp(in.zmm[r], out.zmm[r], probed_bytes()), 0)
          << what << how << ": vector register " << r << " changed at full width";
    }
    EXPECT_EQ(in.mxcsr, out.mxcsr) << what << how << ": MXCSR changed";
    if (probes_masks()) {
      EXPECT_EQ(std::memcmp(in.k, out.k, sizeof in.k), 0) << what << how << ": mask registers changed";
    }
  }
  return result;
}

}  // namespace qel::test

#endif

#endif
