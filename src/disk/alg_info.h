// The algorithm information records of the four disk algorithms.
#ifndef QEL_DISK_ALG_INFO_H
#define QEL_DISK_ALG_INFO_H

#include "qel/disk.h"

namespace qel::disk {

/// The records, byte for byte as slot 0 of each table returns them and as the
/// pre-boot module images carry them.
extern const disk_alg_info aes_256_cbc_info;
extern const disk_alg_info rc5_12_info;
extern const disk_alg_info rc5_18_info;
extern const disk_alg_info zvaes_256_cbc_info;

/// The record of a disk_alg_id, or null for an unknown id.
const disk_alg_info* alg_info_of(uint32_t alg_id) noexcept;

}  // namespace qel::disk

#endif
