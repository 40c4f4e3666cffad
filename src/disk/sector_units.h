// Argument handling shared by the sector transforms of the disk algorithms.
#ifndef QEL_DISK_SECTOR_UNITS_H
#define QEL_DISK_SECTOR_UNITS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_order.h"

namespace qel::disk {

/// The table functions' `encrypt` argument: only its low byte counts.
inline bool encrypting(uint32_t encrypt) noexcept { return (encrypt & 0xFFu) != 0; }

/// Bytes of count units of unit_size, without 32-bit overflow.
inline std::size_t units_bytes(uint32_t count, uint32_t unit_size) noexcept {
  return static_cast<std::size_t>(count) * unit_size;
}

/// The overlap-safe copy that slots 7 and 9 make when source and destination differ.
inline void copy_units(const uint8_t* source, uint8_t* destination, std::size_t n) noexcept {
  if (source != destination && n != 0) {
    std::memmove(destination, source, n);
  }
}

/// IV block of the multi-pass transform: the sector number, then 12 zero bytes.
inline void multipass_iv(uint32_t sector, uint8_t iv[16]) noexcept {
  std::memset(iv, 0, 16);
  store_le32(iv, sector);
}

/// IV block of a run of sectors: the sector number four times.
inline void sector_run_iv(uint32_t sector, uint8_t iv[16]) noexcept {
  for (int i = 0; i < 4; ++i) {
    store_le32(iv + 4 * i, sector);
  }
}

/// IV block from caller bytes: the first min(iv_len, 16) of iv, zero-padded; all
/// zero for a null iv.
inline void caller_iv(const uint8_t* iv, uint32_t iv_len, uint8_t out[16]) noexcept {
  std::memset(out, 0, 16);
  if (iv != nullptr) {
    std::memcpy(out, iv, std::min<uint32_t>(iv_len, 16));
  }
}

/// The reversal between the passes of the multi-pass transform.
inline void reverse_bytes(uint8_t* data, uint32_t length) noexcept { std::reverse(data, data + length); }

}  // namespace qel::disk

#endif
