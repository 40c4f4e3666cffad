// The pre-boot module images as the build generates them (tools/bootgen): one
// constant array per algorithm, of exactly the module's size.
#ifndef QEL_DISK_BOOT_MODULES_DATA_H
#define QEL_DISK_BOOT_MODULES_DATA_H

#include <cstdint>

namespace qel::disk::boot_images {

inline constexpr uint32_t aes_256_cbc_size = 21453;
inline constexpr uint32_t rc5_12_size = 3160;
inline constexpr uint32_t rc5_18_size = 3450;
inline constexpr uint32_t zvaes_256_cbc_size = 18087;

extern const uint8_t aes_256_cbc[aes_256_cbc_size];
extern const uint8_t rc5_12[rc5_12_size];
extern const uint8_t rc5_18[rc5_18_size];
extern const uint8_t zvaes_256_cbc[zvaes_256_cbc_size];

}  // namespace qel::disk::boot_images

#endif
