// Placeholder builder for ZVAES-256-CBC until it is built: its table stays empty.
#include <cstring>

#include "disk/builders.h"

namespace qel::disk {

bool build_zvaes_256_cbc(disk_alg_ops& entry) {
  std::memset(&entry, 0, sizeof entry);
  return true;
}

}  // namespace qel::disk
