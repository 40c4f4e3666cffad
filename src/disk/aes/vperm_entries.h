// The compiled bodies of the vector-permute sector transforms (disk/aes/vperm_blocks.h)
// and the declarations of their entry thunks, as macros that the AES-256-CBC and
// ZVAES-256-CBC files each expand for their own algorithm; the thunks themselves are
// in aes_256_cbc_vperm_entries.S and zvaes_vperm_entries.S.
//
// The vector registers are the caller's: the table entry points are assembly thunks
// (disk/vector_state.h) that save XMM0 to XMM7 around the compiled bodies unless the
// caller passed KEEP_VECTOR_STATE, or, on processors with AVX, the whole vector state
// at full width (with VZEROUPPER before the legacy-SSE code runs). The AVX2 form (two
// blocks per YMM register) runs only behind the full-width thunks.
#ifndef QEL_DISK_AES_VPERM_ENTRIES_H
#define QEL_DISK_AES_VPERM_ENTRIES_H

#include "disk/aes/vperm_blocks.h"
#include "disk/vector_state.h"

// The compiled bodies behind the entry thunks, per width (x128: SSSE3, x256: AVX2)
// and algorithm. Slot 3 and slot 8 share a body (slot 8's flags are read only by its
// thunk), as do slot 9 and slot 4's in-place form. The thunks call them by name.
#define QEL_VPERM_BODIES(w, alg, target)                                                                     \
  QEL_ASM_CALLEE uint32_t qel_vperm_##w##_##alg##_multipass(uint32_t, const uint8_t*, uint32_t, uint32_t,    \
                                                            uint8_t*);                                       \
  QEL_ASM_CALLEE uint32_t qel_vperm_##w##_##alg##_sectors(uint32_t, const uint8_t*, uint32_t, uint32_t,      \
                                                          uint32_t, const uint8_t*, uint8_t*);               \
  QEL_ASM_CALLEE uint32_t qel_vperm_##w##_##alg##_sectors_in_place(uint32_t, const uint8_t*, uint32_t,       \
                                                                   uint32_t, uint32_t, uint8_t*);            \
  QEL_ASM_CALLEE uint32_t qel_vperm_##w##_##alg##_with_iv(                                                   \
      uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint32_t, const uint8_t*, uint8_t*);     \
  QEL_ASM_CALLEE target uint32_t qel_vperm_##w##_##alg##_multipass(uint32_t e, const uint8_t* c, uint32_t s, \
                                                                   uint32_t l, uint8_t* d) {                 \
    return qel::disk::vperm::w::alg::multipass(e, c, s, l, d);                                               \
  }                                                                                                          \
  QEL_ASM_CALLEE target uint32_t qel_vperm_##w##_##alg##_sectors(                                            \
      uint32_t e, const uint8_t* c, uint32_t f, uint32_t z, uint32_t n, const uint8_t* s, uint8_t* d) {      \
    return qel::disk::vperm::w::alg::sectors(e, c, f, z, n, s, d);                                           \
  }                                                                                                          \
  QEL_ASM_CALLEE uint32_t qel_vperm_##w##_##alg##_sectors_in_place(uint32_t e, const uint8_t* c, uint32_t f, \
                                                                   uint32_t z, uint32_t n, uint8_t* d) {     \
    return qel_vperm_##w##_##alg##_sectors(e, c, f, z, n, d, d);                                             \
  }                                                                                                          \
  QEL_ASM_CALLEE target uint32_t qel_vperm_##w##_##alg##_with_iv(uint32_t e, const uint8_t* c, uint32_t il,  \
                                                                 const uint8_t* iv, uint32_t u, uint32_t n,  \
                                                                 const uint8_t* s, uint8_t* d) {             \
    return qel::disk::vperm::w::alg::with_iv(e, c, il, iv, u, n, s, d);                                      \
  }

#define QEL_VPERM_DECLARE_ENTRIES(name)                                                                      \
  QEL_ASM_CALLEE uint32_t name##_crypt_sector_multipass(uint32_t, const uint8_t*, uint32_t, uint32_t,        \
                                                        uint8_t*);                                           \
  QEL_ASM_CALLEE uint32_t name##_crypt_sectors(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,       \
                                               uint8_t*);                                                    \
  QEL_ASM_CALLEE uint32_t name##_crypt_with_iv(uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t, \
                                               uint32_t, const uint8_t*, uint8_t*, uint32_t);                \
  QEL_ASM_CALLEE uint32_t name##_crypt_sector_multipass_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,     \
                                                           uint8_t*, uint32_t);                              \
  QEL_ASM_CALLEE uint32_t name##_crypt_sectors_ex(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,    \
                                                  const uint8_t*, uint8_t*, uint32_t)

#endif
