// Construction of the disk-algorithm catalogue, for the dynamic factory.
#ifndef QEL_DISK_MAKERS_H
#define QEL_DISK_MAKERS_H

#include <cstdint>

#include "qel/disk.h"
#include "qel/disk_paths.h"

namespace qel {
/// A new catalogue (count 1, not loaded).
QELi_crypto_disk_algs* make_disk_algs(uint32_t restricted);
/// A new answer to which path each table takes (count 1); throws QEL_exception
/// 0xCC000009 in the error state.
QELi_crypto_disk_paths* make_disk_paths();
}  // namespace qel

#endif
