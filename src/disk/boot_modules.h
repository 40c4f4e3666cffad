// The pre-boot module images, stored as constant data.
#ifndef QEL_DISK_BOOT_MODULES_H
#define QEL_DISK_BOOT_MODULES_H

#include <cstdint>
#include <span>

namespace qel::disk {

/// The stored image of the algorithm's pre-boot module; empty for an id without one.
std::span<const uint8_t> boot_module_image(uint32_t alg_id) noexcept;

}  // namespace qel::disk

#endif
