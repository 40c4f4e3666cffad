/*
 * Gathers system and process values into a fixed-size packet on the stack and hands the caller as
 * much of its front as fits. Each call with a buffer builds a new packet and wipes it after
 * copying.
 */
#include "random/win32_crypto_entropy_non_fips.h"

#include <algorithm>
#include <cstring>

#include "core/secure_wipe.h"
#include "os/system_state.h"

namespace qel {

namespace {
template <class T>
void put(uint8_t* packet, uint32_t offset, const T& value) noexcept {
  // The number of bytes written follows from T alone, so a value wider than its slot would run
  // into the next one.
  std::memcpy(packet + offset, &value, sizeof value);
}
}  // namespace

void build_entropy_packet(uint8_t (&packet)[entropy_packet::size]) noexcept {
  namespace at = entropy_packet;
  std::memset(packet, 0, sizeof packet);
  put(packet, at::counter, os::performance_counter());
  put(packet, at::memory_status, os::global_memory_status());
  const os::working_set_size working_set = os::process_working_set_size();
  put(packet, at::working_set_min, working_set.minimum);
  put(packet, at::working_set_max, working_set.maximum);
  put(packet, at::system_time, os::current_system_time());
  os::system_seed_material(packet + at::seed, at::seed_size);
  put(packet, at::process_id, os::current_process_id());
  put(packet, at::thread_id, os::current_thread_id());
  put(packet, at::startup_info, os::process_startup_info());
}

}  // namespace qel

uint32_t QEL_win32_crypto_entropy_non_fips::get_entropy(uint32_t, uint8_t* buffer, uint32_t buffer_size,
                                                        uint32_t* produced) {
  uint32_t n = 0;
  if (buffer != nullptr) {
    uint8_t packet[qel::entropy_packet::size];
    qel::build_entropy_packet(packet);
    // A 100-byte buffer gets the 64 bytes before the seed slot and the first 36 seed bytes; a
    // 1000-byte buffer gets 480 and keeps its remaining bytes unchanged.
    n = std::min(buffer_size, qel::entropy_packet::size);
    std::memcpy(buffer, packet, n);
    qel::secure_wipe(packet, sizeof packet);
  }
  if (produced != nullptr) {
    *produced = n;
  }
  return n;
}
