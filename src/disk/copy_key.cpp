/*
 * Copies a raw key, cut to the buffer's size; a shortened copy still returns 0.
 */
#include "disk/copy_key.h"

#include <algorithm>
#include <cstring>

namespace qel::disk {

uint32_t QEL_CDECL copy_key(uint32_t key_len, const uint8_t* key, uint32_t buffer_size, uint8_t* buffer) {
  const uint32_t n = std::min(key_len, buffer_size);
  if (n != 0) {
    std::memmove(buffer, key, n);
  }
  return 0;
}

}  // namespace qel::disk
