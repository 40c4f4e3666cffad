// ZVAES-256-CBC on 256-bit VAES: the building blocks of AES-256-CBC
// (disk/aes/vaes_blocks.h; the same key context), its chains started from the IV
// block itself, behind full-width vector-state entries.
#include "disk/aes/aes_256_cbc_vaes.h"
#include "disk/vector_state.h"
#include "disk/zvaes/zvaes_aesni.h"

#if QEL_DISK_HAS_WIDE_STATE_ENTRY

#include "disk/aes/vaes_blocks.h"
#include "qel/error_codes.h"

namespace qel::disk {
namespace {

using namespace vaes256;

QEL_VAES void zvaes_unit(bool encrypt, const schedule& ek, const schedule& dk, __m128i iv, uint8_t* data,
                         uint32_t length) {
  const uint32_t full = length & ~15u;
  if (encrypt) {
    cbc_encrypt_chain(ek, iv, data, full / 16);
  } else {
    cbc_decrypt_chain(dk, iv, data, full / 16);
  }
  feedback_tail(ek, iv, data + full, length - full, encrypt);
}

}  // namespace
}  // namespace qel::disk

using namespace qel::disk::vaes256;  // the building blocks, for the bodies below

extern "C" {

QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_multipass_body(uint32_t, const uint8_t*, uint32_t, uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_sectors_body(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                    const uint8_t*, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_sectors_in_place_body(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                             uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_with_iv_body(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                    uint32_t, uint32_t, const uint8_t*, uint8_t*);

QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t qel_zvaes_vaes_multipass_body(
    uint32_t encrypt, const uint8_t* context, uint32_t sector, uint32_t length, uint8_t* data) {
  using namespace qel::disk;
  const bool enc = encrypting(encrypt);
  const schedule ek(context), dk(context + decrypt_keys_offset);
  const __m128i iv = _mm_set1_epi32(static_cast<int>(sector));
  for (int pass = 0; pass < 5; ++pass) {
    if (pass > 0) reverse_bytes(data, length);
    zvaes_unit(enc, ek, dk, iv, data, length);
  }
  return 0;
}

QEL_FN_ISA_AES_VAES_AVX2 QEL_ALWAYS_INLINE void zvaes_run(bool encrypt, const uint8_t* context, uint8_t* data,
                                                          uint32_t unit_size, uint32_t count,
                                                          uint32_t first_sector, bool same_iv, __m128i iv) {
  using namespace qel::disk;
  const schedule ek(context);
  if (encrypt) {
    encrypt_units<true>(ek, data, unit_size, count, first_sector, same_iv, iv);
    return;
  }
  const schedule dk(context + decrypt_keys_offset);
  for (uint32_t k = 0; k < count; ++k) {
    zvaes_unit(false, ek, dk, same_iv ? iv : _mm_set1_epi32(static_cast<int>(first_sector + k)),
               data + units_bytes(k, unit_size), unit_size);
  }
}

QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t qel_zvaes_vaes_sectors_body(
    uint32_t encrypt, const uint8_t* context, uint32_t first_sector, uint32_t sector_size, uint32_t count,
    const uint8_t* source, uint8_t* destination) {
  using namespace qel::disk;
  if (sector_size == 0 || count == 0) return 0;
  copy_units(source, destination, units_bytes(count, sector_size));
  zvaes_run(encrypting(encrypt), context, destination, sector_size, count, first_sector, false,
            _mm_setzero_si128());
  return 0;
}

QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_sectors_in_place_body(uint32_t encrypt, const uint8_t* context,
                                                             uint32_t first_sector, uint32_t sector_size,
                                                             uint32_t count, uint8_t* data) {
  return qel_zvaes_vaes_sectors_body(encrypt, context, first_sector, sector_size, count, data, data);
}

QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t
qel_zvaes_vaes_with_iv_body(uint32_t encrypt, const uint8_t* context, uint32_t iv_len, const uint8_t* iv,
                            uint32_t unit_size, uint32_t count, const uint8_t* source, uint8_t* destination) {
  using namespace qel::disk;
  copy_units(source, destination, units_bytes(count, unit_size));
  uint32_t word = 0;  // the first four IV bytes repeated; a shorter IV gives zeros
  if (iv_len >= 4 && iv != nullptr) std::memcpy(&word, iv, 4);
  if (count != 1 && unit_size % 16 != 0) return qel::error_disk_unit_size;
  zvaes_run(encrypting(encrypt), context, destination, unit_size, count, 0, true,
            _mm_set1_epi32(static_cast<int>(word)));
  return 0;
}

QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_crypt_sector_multipass(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                              uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_crypt_sectors(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                     uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_crypt_with_iv(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                     uint32_t, uint32_t, const uint8_t*, uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_crypt_sector_multipass_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                                 uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_zvaes_vaes_crypt_sectors_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                        uint32_t, const uint8_t*, uint8_t*, uint32_t);

}  // extern "C"

namespace qel::disk {

const path_slots* zvaes_vaes() noexcept {
  static const path_slots transforms = {
      .name = "VAES 256-bit, full-width vector state",
      .crypt_sector_multipass = qel_zvaes_vaes_crypt_sector_multipass,
      .crypt_sectors = qel_zvaes_vaes_crypt_sectors,
      .crypt_with_iv = qel_zvaes_vaes_crypt_with_iv,
      .crypt_sector_multipass_ex = qel_zvaes_vaes_crypt_sector_multipass_ex,
      .crypt_sectors_ex = qel_zvaes_vaes_crypt_sectors_ex,
  };
  return vaes256_runs() ? &transforms : nullptr;
}

}  // namespace qel::disk

#else

namespace qel::disk {
const path_slots* zvaes_vaes() noexcept { return nullptr; }
}  // namespace qel::disk

#endif
