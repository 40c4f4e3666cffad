// AES-256-CBC on the vector-permute AES (disk/aes/vperm_blocks.h), for processors
// with SSSE3 but without the AES instructions (or with them masked). Constant time
// like the bitsliced portable code, and several times faster: runs of units encrypt
// one CBC chain per unit, interleaved, and CBC decryption works on eight blocks of a
// unit at a time. It reads the key context the portable key set-up builds and gives
// its bytes. The entries keep the caller's vector registers (disk/aes/vperm_entries.h).
#include "core/cpu_features.h"
#include "disk/aes/aes_256_cbc.h"
#include "disk/vector_state.h"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY

#include <cstring>

#include "core/secure_wipe.h"
#include "disk/aes/aes_portable.h"
#include "disk/aes/vperm_entries.h"
#include "qel/error_codes.h"

extern "C" {

QEL_VPERM_BODIES(x128, cbc, QEL_FN_ISA_SSSE3)
QEL_VPERM_DECLARE_ENTRIES(qel_vperm_x128_cbc);

QEL_ASM_CALLEE uint32_t qel_vperm_x128_self_test();
QEL_ASM_CALLEE uint32_t qel_vperm_x128_self_test_body();
QEL_ASM_CALLEE uint32_t qel_vperm_set_key(uint32_t, const uint8_t*, uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_vperm_set_key_body(uint32_t, const uint8_t*, uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_vperm_expand_body(void* argument);

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
QEL_VPERM_BODIES(x256, cbc, QEL_FN_ISA_AVX2)
QEL_VPERM_DECLARE_ENTRIES(qel_vperm_x128w_cbc);
QEL_VPERM_DECLARE_ENTRIES(qel_vperm_x256_cbc);
QEL_ASM_CALLEE uint32_t qel_vperm_x256_self_test();
QEL_ASM_CALLEE uint32_t qel_vperm_x256_self_test_body();
#endif

}  // extern "C"

namespace qel::disk {
namespace {

template <class Routines>
constexpr aes_self_test_routines routines_of() {
  return {
      .expand_key = aes_portable::expand_key,
      .encrypt_block = Routines::st_encrypt,
      .decrypt_block = Routines::st_decrypt,
      .cbc_encrypt = Routines::st_cbc_encrypt,
      .cbc_decrypt = Routines::st_cbc_decrypt,
      .cfb8_encrypt = Routines::st_cfb8_encrypt,
      .cfb8_decrypt = Routines::st_cfb8_decrypt,
  };
}

struct x128_routines {
  static constexpr auto st_encrypt = vperm::x128::cbc::st_encrypt;
  static constexpr auto st_decrypt = vperm::x128::cbc::st_decrypt;
  static constexpr auto st_cbc_encrypt = vperm::x128::cbc::st_cbc_encrypt;
  static constexpr auto st_cbc_decrypt = vperm::x128::cbc::st_cbc_decrypt;
  static constexpr auto st_cfb8_encrypt = vperm::x128::cbc::st_cfb8_encrypt;
  static constexpr auto st_cfb8_decrypt = vperm::x128::cbc::st_cfb8_decrypt;
};
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
struct x256_routines {
  static constexpr auto st_encrypt = vperm::x256::cbc::st_encrypt;
  static constexpr auto st_decrypt = vperm::x256::cbc::st_decrypt;
  static constexpr auto st_cbc_encrypt = vperm::x256::cbc::st_cbc_encrypt;
  static constexpr auto st_cbc_decrypt = vperm::x256::cbc::st_cbc_decrypt;
  static constexpr auto st_cfb8_encrypt = vperm::x256::cbc::st_cfb8_encrypt;
  static constexpr auto st_cfb8_decrypt = vperm::x256::cbc::st_cfb8_decrypt;
};
#endif

// engine_self_test drives the block routines, which share the rounds but not the
// multi-block code with the sector transforms; so the known-answer test is followed
// by a run of 17 units (a whole batch of chains and an odd one left over, CBC blocks
// and CFB-8 tails) through the transforms and the portable ones, both directions,
// which must agree byte for byte.
bool agrees_with_portable(disk_crypt_sectors_ex_fn sectors_ex) {
  uint8_t key[32], context[512], a[17 * 52], b[17 * 52];
  for (uint32_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(i * 11 + 5);
  for (uint32_t i = 0; i < sizeof a; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7 + 1);
  bool same = aes_256_cbc_portable.set_key(32, key, 512, context) == 0;
  for (uint32_t encrypt : {1u, 0u}) {
    sectors_ex(encrypt, context, 0xFFFFFFF8u, 52, 17, a, a, 0);
    aes_256_cbc_portable.crypt_sectors_ex(encrypt, context, 0xFFFFFFF8u, 52, 17, b, b, 0);
    same = same && std::memcmp(a, b, sizeof a) == 0;
  }
  secure_wipe(context, sizeof context);
  return same;
}

bool x128_self_test() {
  return qel_vperm_x128_self_test() != 0 && agrees_with_portable(qel_vperm_x128_cbc_crypt_sectors_ex);
}
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
bool x128_wide_self_test() {
  return qel_vperm_x128_self_test() != 0 && agrees_with_portable(qel_vperm_x128w_cbc_crypt_sectors_ex);
}
bool x256_self_test() {
  return qel_vperm_x256_self_test() != 0 && agrees_with_portable(qel_vperm_x256_cbc_crypt_sectors_ex);
}
#endif

#define QEL_VPERM_CBC_IMPL(label, fns, test, full_width)                                                 \
  path_slots {                                                                                           \
    .name = label, .set_key = qel_vperm_set_key, .crypt_sector_multipass = fns##_crypt_sector_multipass, \
    .crypt_sectors = fns##_crypt_sectors, .crypt_with_iv = fns##_crypt_with_iv,                          \
    .crypt_sector_multipass_ex = fns##_crypt_sector_multipass_ex,                                        \
    .crypt_sectors_ex = fns##_crypt_sectors_ex, .self_test = test, .keeps_full_width = full_width        \
  }

}  // namespace
}  // namespace qel::disk

namespace {
struct expand_arguments {
  const uint8_t* key;
  uint8_t* context;
};
}  // namespace

extern "C" QEL_ASM_CALLEE uint32_t qel_vperm_expand_body(void* argument) {
  const auto* args = static_cast<const expand_arguments*>(argument);
  qel::disk::aes_portable::expand_key(args->key, args->context);
  return 0;
}

extern "C" QEL_ASM_CALLEE uint32_t qel_vperm_set_key_body(uint32_t key_len, const uint8_t* key,
                                                          uint32_t context_size, uint8_t* context) {
  if (context_size < qel::disk::aes_key_context::size) {
    return qel::error_disk_context_too_small;
  }
  if (key_len < qel::disk::aes_key_context::key_bytes) {
    return qel::error_disk_key_too_short;
  }
  expand_arguments args{key, context};
  return qel::disk::call_with_fpu_state_saved(qel_vperm_expand_body, &args);
}

extern "C" QEL_ASM_CALLEE uint32_t qel_vperm_x128_self_test_body() {
  static constexpr qel::disk::aes_self_test_routines routines =
      qel::disk::routines_of<qel::disk::x128_routines>();
  return qel::disk::engine_self_test(routines) ? 1 : 0;
}
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
extern "C" QEL_ASM_CALLEE uint32_t qel_vperm_x256_self_test_body() {
  static constexpr qel::disk::aes_self_test_routines routines =
      qel::disk::routines_of<qel::disk::x256_routines>();
  return qel::disk::engine_self_test(routines) ? 1 : 0;
}
#endif

namespace qel::disk {

// The choice: AVX2 (two blocks per register) where the full-width thunks may run,
// else SSSE3 behind full-width or XMM0-to-XMM7 thunks.
const path_slots* aes_256_cbc_vperm() noexcept {
  if (!cpu::has(cpu::feature::ssse3)) {
    return nullptr;
  }
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
  if (wide_vector_state_available()) {
    if (cpu::has(cpu::feature::avx2)) {
      static const path_slots x256 = QEL_VPERM_CBC_IMPL("vector permute (AVX2), full-width vector state",
                                                        qel_vperm_x256_cbc, x256_self_test, true);
      return &x256;
    }
    static const path_slots x128w = QEL_VPERM_CBC_IMPL("vector permute (SSSE3), full-width vector state",
                                                       qel_vperm_x128w_cbc, x128_wide_self_test, true);
    return &x128w;
  }
#endif
  static const path_slots x128 =
      QEL_VPERM_CBC_IMPL("vector permute (SSSE3)", qel_vperm_x128_cbc, x128_self_test, false);
  return &x128;
}

}  // namespace qel::disk

#else

namespace qel::disk {
const path_slots* aes_256_cbc_vperm() noexcept { return nullptr; }
}  // namespace qel::disk

#endif
