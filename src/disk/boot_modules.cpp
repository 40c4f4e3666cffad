/*
 * Selects the constant image for an algorithm id and returns a view of it without copying; an
 * unknown id gives an empty span, not an error.
 */
#include "disk/boot_modules.h"

#include "disk/boot_modules_data.h"
#include "qel/disk.h"

namespace qel::disk {

std::span<const uint8_t> boot_module_image(uint32_t alg_id) noexcept {
  switch (alg_id) {
    case DISK_ALG_AES_256_CBC:
      return boot_images::aes_256_cbc;
    case DISK_ALG_RC5_12:
      return boot_images::rc5_12;
    case DISK_ALG_RC5_18:
      return boot_images::rc5_18;
    case DISK_ALG_ZVAES_256_CBC:
      return boot_images::zvaes_256_cbc;
    default:
      return {};
  }
}

}  // namespace qel::disk
