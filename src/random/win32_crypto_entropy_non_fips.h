// The system-state entropy source.
#ifndef QEL_RANDOM_WIN32_CRYPTO_ENTROPY_NON_FIPS_H
#define QEL_RANDOM_WIN32_CRYPTO_ENTROPY_NON_FIPS_H

#include <cstdint>

#include "core/object.h"
#include "qel/random.h"

namespace qel {

/// Size of the system-state packet and the offsets of its slots.
namespace entropy_packet {
inline constexpr uint32_t size = 480;
inline constexpr uint32_t counter = 0;           // 8 bytes
inline constexpr uint32_t memory_status = 8;     // 32 bytes
inline constexpr uint32_t working_set_min = 40;  // 4 bytes
inline constexpr uint32_t working_set_max = 44;  // 4 bytes
inline constexpr uint32_t system_time = 48;      // 16 bytes
inline constexpr uint32_t seed = 64;             // 80 bytes
inline constexpr uint32_t seed_size = 80;
inline constexpr uint32_t startup_info = 144;  // 68 bytes
inline constexpr uint32_t process_id = 212;    // 4 bytes
inline constexpr uint32_t thread_id = 216;     // 4 bytes
inline constexpr uint32_t zero_tail = 220;     // 260 zero bytes to the end
}  // namespace entropy_packet

/// Builds a new packet: zeroed, then every slot filled in table order, the start-up
/// record last.
void build_entropy_packet(uint8_t (&packet)[entropy_packet::size]) noexcept;

}  // namespace qel

/// Entropy from a 480-byte packet of system state: performance counter, memory
/// status, working-set limits, system time, 80 bytes of the system's seed material,
/// start-up record, process and thread id, and a zero tail.
class QEL_win32_crypto_entropy_non_fips final
    : public QEL_object<QEL_win32_crypto_entropy_non_fips, QELi_rand_entropy> {
 public:
  /// Copies the first min(buffer_size, 480) bytes of a new packet into buffer and
  /// returns that count (also stored in *produced when given). The requested count
  /// is not used. A null buffer receives nothing: 0 is returned.
  uint32_t get_entropy(uint32_t requested, uint8_t* buffer, uint32_t buffer_size,
                       uint32_t* produced) override;
};

#endif
