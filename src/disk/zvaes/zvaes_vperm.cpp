// ZVAES-256-CBC on the vector-permute AES (disk/aes/vperm_blocks.h), for processors
// with SSSE3 but without the AES instructions: constant time, the bytes of the
// portable transforms from the same key context, behind the same vector-state
// entries as AES-256-CBC's (disk/aes/vperm_entries.h).
#include "core/cpu_features.h"
#include "disk/vector_state.h"
#include "disk/zvaes/zvaes_aesni.h"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY

#include "disk/aes/vperm_entries.h"

extern "C" {

QEL_VPERM_BODIES(x128, zv, QEL_FN_ISA_SSSE3)
QEL_VPERM_DECLARE_ENTRIES(qel_vperm_x128_zv);
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
QEL_VPERM_BODIES(x256, zv, QEL_FN_ISA_AVX2)
QEL_VPERM_DECLARE_ENTRIES(qel_vperm_x128w_zv);
QEL_VPERM_DECLARE_ENTRIES(qel_vperm_x256_zv);
#endif

}  // extern "C"

namespace qel::disk {
namespace {

#define QEL_VPERM_ZV_TRANSFORMS(label, fns)                                                                  \
  path_slots {                                                                                               \
    .name = label, .crypt_sector_multipass = fns##_crypt_sector_multipass,                                   \
    .crypt_sectors = fns##_crypt_sectors, .crypt_with_iv = fns##_crypt_with_iv,                              \
    .crypt_sector_multipass_ex = fns##_crypt_sector_multipass_ex, .crypt_sectors_ex = fns##_crypt_sectors_ex \
  }

}  // namespace

const path_slots* zvaes_vperm() noexcept {
  if (!cpu::has(cpu::feature::ssse3)) {
    return nullptr;
  }
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
  if (wide_vector_state_available()) {
    if (cpu::has(cpu::feature::avx2)) {
      static const path_slots x256 =
          QEL_VPERM_ZV_TRANSFORMS("vector permute (AVX2), full-width vector state", qel_vperm_x256_zv);
      return &x256;
    }
    static const path_slots x128w =
        QEL_VPERM_ZV_TRANSFORMS("vector permute (SSSE3), full-width vector state", qel_vperm_x128w_zv);
    return &x128w;
  }
#endif
  static const path_slots x128 = QEL_VPERM_ZV_TRANSFORMS("vector permute (SSSE3)", qel_vperm_x128_zv);
  return &x128;
}

}  // namespace qel::disk

#else

namespace qel::disk {
const path_slots* zvaes_vperm() noexcept { return nullptr; }
}  // namespace qel::disk

#endif
