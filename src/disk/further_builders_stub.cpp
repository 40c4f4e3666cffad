// Placeholder builders for the algorithms not built yet: their tables stay empty.
#include <cstring>

#include "disk/builders.h"

namespace qel::disk {

bool build_rc5_12(disk_alg_ops& entry) {
  std::memset(&entry, 0, sizeof entry);
  return true;
}

bool build_rc5_18(disk_alg_ops& entry) {
  std::memset(&entry, 0, sizeof entry);
  return true;
}

bool build_zvaes_256_cbc(disk_alg_ops& entry) {
  std::memset(&entry, 0, sizeof entry);
  return true;
}

}  // namespace qel::disk
