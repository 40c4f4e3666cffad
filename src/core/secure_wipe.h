// Overwriting secrets in a way the optimiser cannot remove.
#ifndef QEL_CORE_SECURE_WIPE_H
#define QEL_CORE_SECURE_WIPE_H

#include <cstddef>

namespace qel {

/// Sets n bytes at p to zero at memory speed, with a compiler barrier afterwards
/// that the optimiser cannot see through: stores to memory about to be freed
/// survive dead-store elimination. Every byte ends zero; n may be 0 (p is then not
/// touched).
void secure_wipe(void* p, std::size_t n) noexcept;

}  // namespace qel

#endif
