/*
 * Stores a process-wide flag and turns it into an exception on request.
 */
#include "core/module_state.h"

#include "qel/exception.h"

namespace qel {

std::atomic<uint32_t> module_error_state{0};

void require_operational() {
  if (!module_operational()) {
    throw QEL_exception("Cryptographic module is in an error state and cannot be accessed",
                        error_module_state);
  }
}

// Relaxed order carries the flag alone; it publishes no other writes to threads that see it.
void enter_error_state() noexcept { module_error_state.store(1, std::memory_order_relaxed); }

}  // namespace qel
