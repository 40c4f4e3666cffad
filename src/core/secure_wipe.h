// Overwriting secrets in a way the optimiser cannot remove.
#ifndef QEL_CORE_SECURE_WIPE_H
#define QEL_CORE_SECURE_WIPE_H

#include <cstddef>

namespace qel {

/// Sets n bytes at p to zero, one byte at a time through a volatile pointer, with a
/// compiler barrier afterwards: stores to memory about to be freed survive
/// dead-store elimination.
void secure_wipe(void* p, std::size_t n) noexcept;

}  // namespace qel

#endif
