// The raw-key copy shared by every disk-algorithm table (slot 5).
#ifndef QEL_DISK_COPY_KEY_H
#define QEL_DISK_COPY_KEY_H

#include <cstdint>

#include "qel/platform_abi.h"

namespace qel::disk {

/// Copies min(key_len, buffer_size) bytes from key to buffer; the two may overlap.
/// Returns 0.
uint32_t QEL_CDECL copy_key(uint32_t key_len, const uint8_t* key, uint32_t buffer_size, uint8_t* buffer);

}  // namespace qel::disk

#endif
