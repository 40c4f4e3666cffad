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

/// The probe's register values for one case of expect_full_width_kept: every byte
/// set, or the upper halves (bits 128 and up) zero, where the thunks end with
/// VZEROUPPER, but for what a case leaves set.
struct upper_case {
  const char* how;
  int set_from;  // registers from this one on keep their upper halves
  int lone_register;
  int lone_byte;  // -1: none; else that byte of lone_register's upper half non-zero
};

inline wide_values upper_case_values(const upper_case& c) {
  wide_values v = known_wide_values();
  for (int r = 0; r < vector_registers; ++r) {
    if (r < c.set_from) std::memset(v.zmm[r] + 16, 0, sizeof v.zmm[r] - 16);
  }
  if (c.lone_byte >= 0) v.zmm[c.lone_register][c.lone_byte] = 0x80;
  return v;
}

/// Calls fn(args) under the full-width probe and expects every probed register and
/// mask back as it was; returns fn's result. Once per case: every byte of the
/// registers set; their upper halves zero (the thunks end with VZEROUPPER then);
/// zero but for one byte at either end of the upper halves of the registers
/// VZEROUPPER clears (which must then not run); and, with 32 registers, zero in
/// ZMM0-15 only, ZMM16-31 set (which VZEROUPPER leaves alone).
inline uint32_t expect_full_width_kept(const std::string& what, const void* fn, const uintptr_t (&args)[9]) {
  const int cleared = probed_registers() < 16 ? probed_registers() : 16;
  const upper_case cases[] = {
      {"", 0, 0, -1},
      {" (upper halves zero)", vector_registers, 0, -1},
      {" (upper halves zero but bit 128 of register 0)", vector_registers, 0, 16},
      {" (upper halves zero but the top byte of the last that VZEROUPPER clears)", vector_registers,
       cleared > 0 ? cleared - 1 : 0, probed_bytes() - 1},
      {" (upper halves zero in registers 0-15 only)", 16, 0, -1},
  };
  uint32_t result = 0;
  for (const upper_case& c : cases) {
    if (c.set_from == 16 && probed_registers() <= 16) continue;
    const wide_values in = upper_case_values(c);
    wide_values out{};
    result = call_with_wide_probe(fn, args, in, out);
    for (int r = 0; r < probed_registers(); ++r) {
      EXPECT_EQ(std::memcmp(in.zmm[r], out.zmm[r], probed_bytes()), 0)
          << what << c.how << ": vector register " << r << " changed at full width";
    }
    EXPECT_EQ(in.mxcsr, out.mxcsr) << what << c.how << ": MXCSR changed";
    if (probes_masks()) {
      EXPECT_EQ(std::memcmp(in.k, out.k, sizeof in.k), 0) << what << c.how << ": mask registers changed";
    }
  }
  return result;
}

}  // namespace qel::test

#endif

#endif
