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

// Copies sizeof *out bytes, so the caller must supply room for a whole disk_alg_info.
void QEL_CDECL aes_256_cbc_get_alg_info(disk_alg_info* out) {
  std::memcpy(out, &aes_256_cbc_info, sizeof *out);
}

uint32_t QEL_CDECL aes_256_cbc_clear_key(uint8_t* context) {
  secure_wipe(context, aes_key_context::size);
  return 0;
}

uint32_t QEL_CDECL aes_256_cbc_reserved_op() { return error_disk_reserved; }

bool build_aes_256_cbc_on(const path_slots& impl, disk_alg_ops& entry) {
  std::memset(&entry, 0, sizeof entry);
  entry.get_alg_info = aes_256_cbc_get_alg_info;
  entry.clear_key = aes_256_cbc_clear_key;
  if (!impl.self_test()) {
    return false;
  }
  put_path(impl, entry);
  entry.copy_key = copy_key;
  entry.reserved_op = aes_256_cbc_reserved_op;
  return true;
}

namespace {

const path_slots* aesni_if_present() noexcept {
  return cpu::has(cpu::feature::aes) ? aes_256_cbc_aesni() : nullptr;
}
const path_slots* portable() noexcept { return &aes_256_cbc_portable; }

}  // namespace

choice<path_slots> choose_aes_256_cbc() noexcept {
  static constexpr candidate<path_slots> preference[] = {
      {"VAES-512", aes_256_cbc_vaes512_impl},
      {"VAES-256", aes_256_cbc_vaes256_impl},
      {"AES-NI", aesni_if_present},
      // Reached only without the AES instructions: AES-NI answers wherever they are.
      {"vector permute", aes_256_cbc_vperm},
      {"portable", portable},
  };
  return choose(preference);
}

bool build_aes_256_cbc(disk_alg_ops& entry) {
  return build_aes_256_cbc_on(*choose_aes_256_cbc().impl, entry);
}

}  // namespace qel::disk
