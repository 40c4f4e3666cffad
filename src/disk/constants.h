// Fixed constants of the RC5 and ZVAES-256-CBC sector constructions. The pre-boot
// module images carry the same values; changing one breaks every disk written with
// it.
#ifndef QEL_DISK_CONSTANTS_H
#define QEL_DISK_CONSTANTS_H

#include <cstdint>

namespace qel::disk {

/// Starting content of the byte-wise feedback register for a partial last block
/// (ZVAES-256-CBC uses all 16 bytes, RC5 the first 8).
inline constexpr uint8_t tail_seed[16] = {0x51, 0x45, 0x4C, 0x2D, 0x74, 0x61, 0x69, 0x6C,
                                          0x2D, 0x73, 0x65, 0x65, 0x64, 0x2D, 0x76, 0x31};

/// Exclusive-or'ed into the sector number to form the second RC5 chaining word.
inline constexpr uint32_t sector_iv_mask = 0x5A3C96E1u;

}  // namespace qel::disk

#endif
