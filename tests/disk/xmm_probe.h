// Calls a function through its pointer with XMM0 to XMM7 loaded with known values and
// reads them back right after it returns, with no compiled code in between.
#ifndef QEL_TESTS_DISK_XMM_PROBE_H
#define QEL_TESTS_DISK_XMM_PROBE_H

#include <cstdint>

#include "disk/vector_state.h"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY
#define QEL_TEST_HAS_XMM_PROBE 1

namespace qel::test {

struct alignas(16) xmm_values {
  uint8_t bytes[8][16];
};

/// Calls fn(args[0], ..., args[8]) (integer and pointer arguments of pointer size,
/// up to nine, in the platform's C calling convention) with XMM0 to XMM7 set from
/// in; stores XMM0 to XMM7 as they are after the call into out; returns the 32-bit
/// result.
uint32_t call_with_xmm_probe(const void* fn, const uintptr_t (&args)[9], const xmm_values& in,
                             xmm_values& out);

}  // namespace qel::test

#else
#define QEL_TEST_HAS_XMM_PROBE 0
#endif

#endif
