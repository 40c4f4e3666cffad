#include "disk/makers.h"

namespace qel {

QELi_crypto_disk_algs* make_disk_algs(uint32_t) { return nullptr; }

}  // namespace qel
