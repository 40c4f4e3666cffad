// The AES-256-CBC operation table: processor dispatch, self test, slots.
#include <cstring>

#include "core/cpu_features.h"
#include "core/secure_wipe.h"
#include "disk/aes/aes_256_cbc.h"
#include "disk/aes/key_context.h"
#include "disk/alg_info.h"
#include "disk/builders.h"
#include "disk/copy_key.h"

namespace qel::disk {

void QEL_CDECL aes_256_cbc_get_alg_info(disk_alg_info* out) {
  std::memcpy(out, &aes_256_cbc_info, sizeof *out);
}

uint32_t QEL_CDECL aes_256_cbc_clear_key(uint8_t* context) {
  secure_wipe(context, aes_key_context::size);
  return 0;
}

uint32_t QEL_CDECL aes_256_cbc_reserved_op() { return error_disk_reserved; }

bool build_aes_256_cbc_on(const aes_256_cbc_impl& impl, disk_alg_ops& entry) {
  std::memset(&entry, 0, sizeof entry);
  entry.get_alg_info = aes_256_cbc_get_alg_info;
  entry.clear_key = aes_256_cbc_clear_key;
  if (!impl.self_test()) {
    return false;
  }
  entry.set_key = impl.set_key;
  entry.crypt_sector_multipass = impl.crypt_sector_multipass;
  entry.crypt_sectors = impl.crypt_sectors;
  entry.copy_key = copy_key;
  entry.crypt_with_iv = impl.crypt_with_iv;
  entry.crypt_sector_multipass_ex = impl.crypt_sector_multipass_ex;
  entry.crypt_sectors_ex = impl.crypt_sectors_ex;
  entry.reserved_op = aes_256_cbc_reserved_op;
  return true;
}

bool build_aes_256_cbc(disk_alg_ops& entry) {
  const aes_256_cbc_impl* impl = &aes_256_cbc_portable;
  if (cpu::has(cpu::feature::aes) && aes_256_cbc_aesni() != nullptr) {
    impl = aes_256_cbc_aesni();
  } else if (aes_256_cbc_vperm() != nullptr) {
    impl = aes_256_cbc_vperm();
  }
  return build_aes_256_cbc_on(*impl, entry);
}

}  // namespace qel::disk
