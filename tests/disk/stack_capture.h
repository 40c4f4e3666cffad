// Calls a function through its pointer after filling the stack below the call with a
// known byte, then copies that stack region out before any compiled code runs: what
// the call left behind in the stack it used (a key-residue check), and how deep it
// went.
#ifndef QEL_TESTS_DISK_STACK_CAPTURE_H
#define QEL_TESTS_DISK_STACK_CAPTURE_H

#include <cstddef>
#include <cstdint>

#include "disk/vector_state.h"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY
#define QEL_TEST_HAS_STACK_CAPTURE 1

namespace qel::test {

inline constexpr uint8_t stack_fill_byte = 0xA5;

/// Fills the `bytes` bytes of stack right below the call of fn with
/// stack_fill_byte, zeroes every vector register (so that no value of the caller's
/// reaches a save area), calls fn(args[0], ..., args[8]) in the platform's C calling
/// convention and copies those `bytes` bytes, lowest address first, into out.
/// Returns fn's 32-bit result.
uint32_t call_with_stack_capture(const void* fn, const uintptr_t (&args)[9], uint8_t* out, std::size_t bytes);

}  // namespace qel::test

#else
#define QEL_TEST_HAS_STACK_CAPTURE 0
#endif

#endif
