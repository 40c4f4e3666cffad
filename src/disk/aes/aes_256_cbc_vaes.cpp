// AES-256-CBC on 256-bit VAES (disk/aes/vaes_blocks.h): the sector transforms of
// slots 3, 4 and 7 to 9 behind full-width vector-state entries, so the caller's
// vector registers are its own again on return.
#include "disk/aes/aes_256_cbc_vaes.h"

#include "disk/aes/aes_256_cbc.h"

#include "disk/vector_state.h"

#if QEL_DISK_HAS_WIDE_STATE_ENTRY

#include "core/cpu_features.h"
#include "disk/aes/vaes_blocks.h"
#include "qel/error_codes.h"

using namespace qel::disk::vaes256;  // the building blocks, for the bodies below

extern "C" {

QEL_ASM_CALLEE uint32_t qel_disk_vaes_multipass_body(uint32_t, const uint8_t*, uint32_t, uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_sectors_body(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                   const uint8_t*, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_sectors_in_place_body(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                            uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_with_iv_body(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                   uint32_t, uint32_t, const uint8_t*, uint8_t*);

// Encryption and decryption share this loop because the sequence of three passes with a reversal
// between each two reads the same backwards: undoing it takes the inverse passes with the
// reversals in the same places.
QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t qel_disk_vaes_multipass_body(
    uint32_t encrypt, const uint8_t* context, uint32_t sector, uint32_t length, uint8_t* data) {
  using namespace qel::disk;
  const bool enc = encrypting(encrypt);
  const schedule ek(context), dk(context + decrypt_keys_offset);
  // The sector number fills the low 32-bit word alone and the other twelve bytes are zero, whereas
  // the sectors body below repeats it in all four words.
  const __m128i iv = _mm_cvtsi32_si128(static_cast<int>(sector));
  unit(enc, ek, dk, iv, data, length);
  for (int pass = 2; pass <= 3; ++pass) {
    reverse_bytes(data, length);
    unit(enc, ek, dk, iv, data, length);
  }
  return 0;
}

QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t qel_disk_vaes_sectors_body(
    uint32_t encrypt, const uint8_t* context, uint32_t first_sector, uint32_t sector_size, uint32_t count,
    const uint8_t* source, uint8_t* destination) {
  using namespace qel::disk;
  // An empty request returns before any copy or key load, so destination stays untouched.
  if (sector_size == 0 || count == 0) return 0;
  copy_units(source, destination, units_bytes(count, sector_size));
  const schedule ek(context);
  if (encrypting(encrypt)) {
    // The zero block is a placeholder: with same_iv false the IVs come from the sector numbers.
    encrypt_units<false>(ek, destination, sector_size, count, first_sector, false, _mm_setzero_si128());
  } else {
    const schedule dk(context + decrypt_keys_offset);
    // One unit at a time is enough, since cbc_decrypt_chain fills eight registers from a single
    // unit of 16 or more blocks.
    for (uint32_t k = 0; k < count; ++k) {
      unit(false, ek, dk, _mm_set1_epi32(static_cast<int>(first_sector + k)),
           destination + units_bytes(k, sector_size), sector_size);
    }
  }
  return 0;
}

QEL_ASM_CALLEE uint32_t qel_disk_vaes_sectors_in_place_body(uint32_t encrypt, const uint8_t* context,
                                                            uint32_t first_sector, uint32_t sector_size,
                                                            uint32_t count, uint8_t* data) {
  return qel_disk_vaes_sectors_body(encrypt, context, first_sector, sector_size, count, data, data);
}

QEL_ASM_CALLEE QEL_FN_ISA_AES_VAES_AVX2 uint32_t
qel_disk_vaes_with_iv_body(uint32_t encrypt, const uint8_t* context, uint32_t iv_len, const uint8_t* iv,
                           uint32_t unit_size, uint32_t count, const uint8_t* source, uint8_t* destination) {
  using namespace qel::disk;
  copy_units(source, destination, units_bytes(count, unit_size));
  uint8_t block[16];
  caller_iv(iv, iv_len, block);
  // A partial last block is accepted for a single unit only. Three units of 20 bytes are refused,
  // while one unit of 20 bytes is processed.
  if (count != 1 && unit_size % 16 != 0) return qel::error_disk_unit_size;
  const __m128i iv_block = load(block);
  const schedule ek(context);
  // A single unit with a partial block goes through unit in either direction, which is why the
  // other branch builds dk even when it may be encrypting.
  if (encrypting(encrypt) && unit_size % 16 == 0) {
    encrypt_units<false>(ek, destination, unit_size, count, 0, true, iv_block);
  } else {
    const schedule dk(context + decrypt_keys_offset);
    for (uint32_t k = 0; k < count; ++k) {
      // Every unit restarts from the same IV block; no chaining value passes from one unit to the
      // next.
      unit(encrypting(encrypt), ek, dk, iv_block, destination + units_bytes(k, unit_size), unit_size);
    }
  }
  return 0;
}

QEL_ASM_CALLEE uint32_t qel_disk_vaes_crypt_sector_multipass(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                             uint8_t*);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_crypt_sectors(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                    uint8_t*);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_crypt_with_iv(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                    uint32_t, uint32_t, const uint8_t*, uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_crypt_sector_multipass_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                                uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_disk_vaes_crypt_sectors_ex(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                       const uint8_t*, uint8_t*, uint32_t);

}  // extern "C"

namespace qel::disk {

bool vaes256_runs() noexcept {
  return cpu::has(cpu::feature::vaes) && cpu::has(cpu::feature::avx2) && cpu::has(cpu::feature::aes) &&
         wide_vector_state_available();
}

namespace {
bool self_test() { return agrees_with_aesni(qel_disk_vaes_crypt_sectors_ex); }
}  // namespace

const path_slots* aes_256_cbc_vaes256_impl() noexcept {
  if (!vaes256_runs()) {
    return nullptr;
  }
  static const path_slots path = {
      .name = "VAES 256-bit, full-width vector state",
      .set_key = aes_256_cbc_aesni()->set_key,
      .crypt_sector_multipass = qel_disk_vaes_crypt_sector_multipass,
      .crypt_sectors = qel_disk_vaes_crypt_sectors,
      .crypt_with_iv = qel_disk_vaes_crypt_with_iv,
      .crypt_sector_multipass_ex = qel_disk_vaes_crypt_sector_multipass_ex,
      .crypt_sectors_ex = qel_disk_vaes_crypt_sectors_ex,
      .self_test = self_test,
      .keeps_full_width = true,
  };
  return &path;
}

}  // namespace qel::disk

#else

namespace qel::disk {
bool vaes256_runs() noexcept { return false; }
const path_slots* aes_256_cbc_vaes256_impl() noexcept { return nullptr; }
}  // namespace qel::disk

#endif
