// Construction of the disk-algorithm catalogue, for the dynamic factory.
#ifndef QEL_DISK_MAKERS_H
#define QEL_DISK_MAKERS_H

#include <cstdint>

#include "qel/disk.h"

namespace qel {
/// A new catalogue (count 1, not loaded).
QELi_crypto_disk_algs* make_disk_algs(uint32_t restricted);
}  // namespace qel

#endif
