#include "disk/makers.h"

#include "disk/disk_algs.h"
#include "disk/disk_paths.h"

namespace qel {

QELi_crypto_disk_algs* make_disk_algs(uint32_t restricted) { return new QEL_crypto_disk_algs(restricted); }

QELi_crypto_disk_paths* make_disk_paths() { return new QEL_crypto_disk_paths(); }

}  // namespace qel
