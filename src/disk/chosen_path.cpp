#include "disk/chosen_path.h"

#include "disk/aes/aes_256_cbc.h"
#include "disk/rc5/rc5_table.h"
#include "disk/zvaes/zvaes_aesni.h"
#include "qel/disk_table.h"

namespace qel::disk {

const char* chosen_path(uint32_t alg_id) noexcept {
  switch (alg_id) {
    case DISK_ALG_AES_256_CBC:
      return choose_aes_256_cbc().name;
    case DISK_ALG_ZVAES_256_CBC:
      return choose_zvaes_256_cbc().name;
    case DISK_ALG_RC5_12:
      return choose_rc5_12().name;
    case DISK_ALG_RC5_18:
      return choose_rc5_18().name;
    default:
      return nullptr;
  }
}

}  // namespace qel::disk
