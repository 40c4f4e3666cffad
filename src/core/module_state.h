// The module-wide error state.
#ifndef QEL_CORE_MODULE_STATE_H
#define QEL_CORE_MODULE_STATE_H

#include <atomic>
#include <cstdint>

namespace qel {

/// 0 operational, 1 error state. Goes from 0 to 1 once and never back while the
/// library is loaded; shared by every factory tree of the process.
extern std::atomic<uint32_t> module_error_state;

/// Throws QEL_exception 0xCC000009 "Cryptographic module is in an error state and
/// cannot be accessed" when the module is in the error state.
void require_operational();

/// Puts the module into the error state (idempotent).
void enter_error_state() noexcept;

/// True while the module is operational.
inline bool module_operational() noexcept { return module_error_state.load(std::memory_order_relaxed) == 0; }

}  // namespace qel

#endif
