#include "disk/disk_paths.h"

#include "core/module_state.h"
#include "disk/chosen_path.h"

QEL_crypto_disk_paths::QEL_crypto_disk_paths() { qel::require_operational(); }

const char* QEL_crypto_disk_paths::chosen_path(disk_alg_id alg_id) {
  qel::require_operational();
  return qel::disk::chosen_path(alg_id);
}
