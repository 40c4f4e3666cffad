// Placeholder images of the right sizes until the generated modules are built in.
#include "disk/boot_modules.h"

#include "qel/disk.h"

namespace qel::disk {
namespace {

constexpr uint32_t aes_256_cbc_size = 21453;
constexpr uint32_t rc5_12_size = 3160;
constexpr uint32_t rc5_18_size = 3450;
constexpr uint32_t zvaes_256_cbc_size = 18087;

const uint8_t placeholder[aes_256_cbc_size] = {'M', 'Z'};

}  // namespace

std::span<const uint8_t> boot_module_image(uint32_t alg_id) noexcept {
  switch (alg_id) {
    case DISK_ALG_AES_256_CBC: return {placeholder, aes_256_cbc_size};
    case DISK_ALG_RC5_12: return {placeholder, rc5_12_size};
    case DISK_ALG_RC5_18: return {placeholder, rc5_18_size};
    case DISK_ALG_ZVAES_256_CBC: return {placeholder, zvaes_256_cbc_size};
    default: return {};
  }
}

}  // namespace qel::disk
