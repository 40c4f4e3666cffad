// Zeroing the stack that a computation on key material ran on.
#ifndef QEL_DISK_STACK_WIPE_H
#define QEL_DISK_STACK_WIPE_H

#include <cstddef>

namespace qel::disk {

/// The deepest stack a compiled (not inlined) key computation of the scalar code
/// uses below its caller; wipe_callee_stack() zeroes this much.
inline constexpr std::size_t callee_stack_bytes = 2048;

/// Zeroes callee_stack_bytes of stack right below the caller's frame, where the
/// functions it called before kept theirs (round keys, subkeys and their spills).
/// Call it after such a function has returned, from the same frame.
void wipe_callee_stack() noexcept;

}  // namespace qel::disk

#endif
