// PENDING: stands in for the shared copy_key until it is on main.
#ifndef QEL_DISK_PENDING_COPY_KEY_H
#define QEL_DISK_PENDING_COPY_KEY_H
#include <algorithm>
#include <cstdint>
#include <cstring>
#include "qel/platform_abi.h"
namespace qel::disk {
inline uint32_t QEL_CDECL copy_key_pending(uint32_t key_len, const uint8_t* key, uint32_t buffer_size, uint8_t* buffer) {
  std::memmove(buffer, key, std::min(key_len, buffer_size));
  return 0;
}
}  // namespace qel::disk
#endif
