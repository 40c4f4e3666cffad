#include "disk/stack_wipe.h"

#include "core/secure_wipe.h"

namespace qel::disk {

// Not inlined, so that its frame lies where the callee frames lay; secure_wipe keeps
// the zeroing of an area about to die.
__attribute__((noinline)) void wipe_callee_stack() noexcept {
  unsigned char area[callee_stack_bytes];
  secure_wipe(area, sizeof area);
}

}  // namespace qel::disk
