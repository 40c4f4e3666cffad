/*
 * Allocates the catalogue with new and returns it through its interface pointer.
 */
#include "disk/makers.h"

#include "disk/disk_algs.h"

namespace qel {

QELi_crypto_disk_algs* make_disk_algs(uint32_t restricted) { return new QEL_crypto_disk_algs(restricted); }

}  // namespace qel
