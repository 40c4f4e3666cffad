// AES-256 (FIPS 197) by vector permutes: every S-box and basis change is a pair of
// 16-entry table lookups done with PSHUFB, so no memory access and no branch depends
// on the key or the data. SSSE3 (one block per XMM register) and AVX2 (two blocks per
// YMM register, PSHUFB working within each 128-bit lane) instantiations of the same
// code; several independent blocks run interleaved so that the shuffle units stay
// busy.
//
// The formulation. GF(2^8) is represented as GF(2^4)[y]/(y^2 + 2y + 2) (GF(2^4) with
// x^4 + x + 1): a byte of the state held between rounds is i y + k, i its high nibble
// and k its low one. With the convention 1/0 = "infinity" (a table entry with bit 7
// set, which PSHUFB turns into 0 on the next lookup), the inverse of i y + k follows
// from five nibble lookups and xors:
//   io = 1/(1/i + 2/k) + (i + k),  jo = 1/(1/(i + k) + 2/k) + i,
// whose reciprocals are, up to a fixed GF(2^4)-linear map, the two coordinates of the
// inverse (both have the norm 2i^2 + 2ik + k^2 of i y + k as numerator). So any
// GF(2)-linear function of the inverse is T_lo[io] ^ T_hi[jo] for two 16-byte tables:
// the tables below give SubBytes' linear part M, 2M for MixColumns, and for the
// inverse cipher 9, 11, 13 and 14 times the inverse, each mapped straight into the
// basis the next round takes, or into the standard one after the last round.
//
// The cipher holds the state as L(s), L the change into the tower basis; the
// equivalent inverse cipher holds L(M^-1(s)), so that the inverse of InvSubBytes'
// input comes out of the same five lookups. The affine constant 0x63 and the basis
// change are folded into the round keys, which are converted from the standard
// schedules of the key context at the start of every call (schedule below, wiped when
// it goes out of scope); the context itself is the engine's one layout. ShiftRows and
// the row rotations of MixColumns are byte permutations (see vperm_core.inc). The
// tables come from scripts/aes-vperm-tables, which derives them and checks the
// formulation against FIPS 197, Appendix C.3.
#ifndef QEL_DISK_AES_VPERM_BLOCKS_H
#define QEL_DISK_AES_VPERM_BLOCKS_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/isa_target.h"
#include "core/secure_wipe.h"
#include "disk/aes/key_context.h"
#include "disk/constants.h"
#include "disk/sector_units.h"
#include "qel/error_codes.h"

namespace qel::disk::vperm {

using aes_key_context::decrypt_keys_offset;
using aes_key_context::rounds;

alignas(16) inline constexpr uint8_t to_cipher_basis_low[16] = {
    0x00, 0x01, 0x1c, 0x1d, 0x2d, 0x2c, 0x31, 0x30, 0x27, 0x26, 0x3b, 0x3a, 0x0a, 0x0b, 0x16, 0x17};
alignas(16) inline constexpr uint8_t to_cipher_basis_high[16] = {
    0x00, 0x86, 0xfd, 0x7b, 0x8e, 0x08, 0x73, 0xf5, 0x77, 0xf1, 0x8a, 0x0c, 0xf9, 0x7f, 0x04, 0x82};
alignas(16) inline constexpr uint8_t to_inverse_basis_low[16] = {
    0x00, 0xb5, 0xdc, 0x69, 0xdb, 0x6e, 0x07, 0xb2, 0x14, 0xa1, 0xc8, 0x7d, 0xcf, 0x7a, 0x13, 0xa6};
alignas(16) inline constexpr uint8_t to_inverse_basis_high[16] = {
    0x00, 0xa7, 0xa8, 0x0f, 0xed, 0x4a, 0x45, 0xe2, 0xd1, 0x76, 0x79, 0xde, 0x3c, 0x9b, 0x94, 0x33};
alignas(16) inline constexpr uint8_t inverse[16] = {0x80, 0x01, 0x09, 0x0e, 0x0d, 0x0b, 0x07, 0x06,
                                                    0x0f, 0x02, 0x0c, 0x05, 0x0a, 0x04, 0x03, 0x08};
alignas(16) inline constexpr uint8_t a_over[16] = {0x80, 0x02, 0x01, 0x0f, 0x09, 0x05, 0x0e, 0x0c,
                                                   0x0d, 0x04, 0x0b, 0x0a, 0x07, 0x08, 0x06, 0x03};
alignas(16) inline constexpr uint8_t s_low[16] = {0x00, 0xc3, 0x4f, 0x0c, 0xfc, 0x7c, 0x43, 0x80,
                                                  0xcf, 0x33, 0x3f, 0x70, 0xbf, 0xb3, 0xf0, 0x8c};
alignas(16) inline constexpr uint8_t s_high[16] = {0x00, 0xe6, 0x72, 0xb7, 0xe5, 0xc6, 0xc5, 0x23,
                                                   0x51, 0xb4, 0x03, 0x71, 0x20, 0x97, 0x52, 0x94};
alignas(16) inline constexpr uint8_t s2_low[16] = {0x00, 0x7c, 0x20, 0xcf, 0x92, 0x01, 0xef, 0x93,
                                                   0xb3, 0x21, 0xee, 0xce, 0x7d, 0xb2, 0x5d, 0x5c};
alignas(16) inline constexpr uint8_t s2_high[16] = {0x00, 0xd1, 0xe5, 0xf7, 0xe6, 0x25, 0x12, 0xc3,
                                                    0x26, 0xc0, 0x37, 0xd2, 0xf4, 0x03, 0x11, 0x34};
alignas(16) inline constexpr uint8_t s_out_low[16] = {0x00, 0xcb, 0xd7, 0xb0, 0x21, 0x8d, 0x67, 0xac,
                                                      0x7b, 0x5a, 0xea, 0x3d, 0x46, 0xf6, 0x91, 0x1c};
alignas(16) inline constexpr uint8_t s_out_high[16] = {0x00, 0x9f, 0x61, 0x16, 0xc2, 0x2a, 0x77, 0xe8,
                                                       0x89, 0x4b, 0x5d, 0x3c, 0xb5, 0xa3, 0xd4, 0xfe};
alignas(16) inline constexpr uint8_t is9_low[16] = {0x00, 0x27, 0xbf, 0x47, 0xda, 0x05, 0xf8, 0xdf,
                                                    0x60, 0xba, 0xfd, 0x42, 0x22, 0x65, 0x9d, 0x98};
alignas(16) inline constexpr uint8_t is9_high[16] = {0x00, 0x01, 0x8c, 0x2e, 0xa8, 0x0b, 0xa2, 0xa3,
                                                     0x2f, 0x87, 0xa9, 0x25, 0x0a, 0x24, 0x86, 0x8d};
alignas(16) inline constexpr uint8_t is11_low[16] = {0x00, 0xc2, 0x4d, 0xeb, 0xdd, 0xb9, 0xa6, 0x64,
                                                     0x29, 0xf4, 0x1f, 0x52, 0x7b, 0x90, 0x36, 0x8f};
alignas(16) inline constexpr uint8_t is11_high[16] = {0x00, 0xf8, 0x22, 0xfd, 0x42, 0x65, 0xdf, 0x27,
                                                      0x05, 0x47, 0xba, 0x98, 0x9d, 0x60, 0xbf, 0xda};
alignas(16) inline constexpr uint8_t is13_low[16] = {0x00, 0x7c, 0x1b, 0x3d, 0x15, 0x4f, 0x26, 0x5a,
                                                     0x41, 0x54, 0x69, 0x72, 0x33, 0x0e, 0x28, 0x67};
alignas(16) inline constexpr uint8_t is13_high[16] = {0x00, 0x77, 0xb2, 0xb0, 0xb6, 0xc3, 0x02, 0x75,
                                                      0xc7, 0x71, 0xc1, 0x73, 0xb4, 0x04, 0x06, 0xc5};
alignas(16) inline constexpr uint8_t is14_low[16] = {0x00, 0xeb, 0xa6, 0xb9, 0x7b, 0x8f, 0x1f, 0xf4,
                                                     0x52, 0x29, 0x90, 0x36, 0x64, 0xdd, 0xc2, 0x4d};
alignas(16) inline constexpr uint8_t is14_high[16] = {0x00, 0xfd, 0xdf, 0x65, 0x9d, 0xda, 0xba, 0x47,
                                                      0x98, 0x05, 0x60, 0xbf, 0x27, 0x42, 0xf8, 0x22};
alignas(16) inline constexpr uint8_t is_out_low[16] = {0x00, 0x3b, 0xe4, 0xc8, 0x03, 0x14, 0x2c, 0x17,
                                                       0xf3, 0xf0, 0x38, 0xdc, 0x2f, 0xe7, 0xcb, 0xdf};
alignas(16) inline constexpr uint8_t is_out_high[16] = {0x00, 0x24, 0x91, 0x19, 0x23, 0x8f, 0x88, 0xac,
                                                        0x3d, 0x1e, 0x07, 0x96, 0xab, 0xb2, 0x3a, 0xb5};
alignas(16) inline constexpr uint8_t mc0[16] = {0x00, 0x05, 0x0a, 0x0f, 0x04, 0x09, 0x0e, 0x03,
                                                0x08, 0x0d, 0x02, 0x07, 0x0c, 0x01, 0x06, 0x0b};
alignas(16) inline constexpr uint8_t imc0[16] = {0x00, 0x0d, 0x0a, 0x07, 0x04, 0x01, 0x0e, 0x0b,
                                                 0x08, 0x05, 0x02, 0x0f, 0x0c, 0x09, 0x06, 0x03};
alignas(16) inline constexpr uint8_t mc1[16] = {0x05, 0x0a, 0x0f, 0x00, 0x09, 0x0e, 0x03, 0x04,
                                                0x0d, 0x02, 0x07, 0x08, 0x01, 0x06, 0x0b, 0x0c};
alignas(16) inline constexpr uint8_t imc1[16] = {0x0d, 0x0a, 0x07, 0x00, 0x01, 0x0e, 0x0b, 0x04,
                                                 0x05, 0x02, 0x0f, 0x08, 0x09, 0x06, 0x03, 0x0c};
alignas(16) inline constexpr uint8_t mc2[16] = {0x0a, 0x0f, 0x00, 0x05, 0x0e, 0x03, 0x04, 0x09,
                                                0x02, 0x07, 0x08, 0x0d, 0x06, 0x0b, 0x0c, 0x01};
alignas(16) inline constexpr uint8_t imc2[16] = {0x0a, 0x07, 0x00, 0x0d, 0x0e, 0x0b, 0x04, 0x01,
                                                 0x02, 0x0f, 0x08, 0x05, 0x06, 0x03, 0x0c, 0x09};
alignas(16) inline constexpr uint8_t mc3[16] = {0x0f, 0x00, 0x05, 0x0a, 0x03, 0x04, 0x09, 0x0e,
                                                0x07, 0x08, 0x0d, 0x02, 0x0b, 0x0c, 0x01, 0x06};
alignas(16) inline constexpr uint8_t imc3[16] = {0x07, 0x00, 0x0d, 0x0a, 0x0b, 0x04, 0x01, 0x0e,
                                                 0x0f, 0x08, 0x05, 0x02, 0x03, 0x0c, 0x09, 0x06};
alignas(16) inline constexpr uint8_t low_nibbles[16] = {0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f,
                                                        0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f};
alignas(16) inline constexpr uint8_t affine_constant[16] = {0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
                                                            0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63};

/// SSSE3: one block per register.
namespace x128 {
#define QEL_VP_TARGET QEL_FN_ISA_SSSE3
#define QEL_VP_FN QEL_FN_ISA_SSSE3 QEL_ALWAYS_INLINE
using vec = __m128i;
inline constexpr uint32_t lanes = 1;
#define QEL_VP_CHAINS 4
#define QEL_VP_DECRYPT_WIDTH 8
QEL_VP_FN vec vxor(vec a, vec b) { return _mm_xor_si128(a, b); }
QEL_VP_FN vec vand(vec a, vec b) { return _mm_and_si128(a, b); }
QEL_VP_FN vec vshr4(vec a) { return _mm_srli_epi16(a, 4); }
QEL_VP_FN vec vshuffle(vec table, vec index) { return _mm_shuffle_epi8(table, index); }
QEL_VP_FN vec vtable(const uint8_t* t) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t)); }
QEL_VP_FN vec vload(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QEL_VP_FN void vstore(uint8_t* p, vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
QEL_VP_FN vec vload_pair(const uint8_t* a, const uint8_t*) { return vload(a); }
QEL_VP_FN void vstore_pair(uint8_t* a, uint8_t*, vec v) { vstore(a, v); }
QEL_VP_FN vec vbroadcast(const uint8_t* p) { return vload(p); }
QEL_VP_FN void vstore_first(uint8_t* p, vec v) { vstore(p, v); }
#include "disk/aes/vperm_core.inc"
#undef QEL_VP_FN
#undef QEL_VP_TARGET
#undef QEL_VP_CHAINS
#undef QEL_VP_DECRYPT_WIDTH
}  // namespace x128

/// AVX2: two blocks per register (the AES-256 blocks in its 128-bit lanes).
namespace x256 {
#define QEL_VP_TARGET QEL_FN_ISA_AVX2
#define QEL_VP_FN QEL_FN_ISA_AVX2 QEL_ALWAYS_INLINE
using vec = __m256i;
inline constexpr uint32_t lanes = 2;
#define QEL_VP_CHAINS 8
#define QEL_VP_DECRYPT_WIDTH 8
QEL_VP_FN vec vxor(vec a, vec b) { return _mm256_xor_si256(a, b); }
QEL_VP_FN vec vand(vec a, vec b) { return _mm256_and_si256(a, b); }
QEL_VP_FN vec vshr4(vec a) { return _mm256_srli_epi16(a, 4); }
QEL_VP_FN vec vshuffle(vec table, vec index) { return _mm256_shuffle_epi8(table, index); }
QEL_VP_FN vec vtable(const uint8_t* t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
}
QEL_VP_FN vec vload(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
QEL_VP_FN void vstore(uint8_t* p, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
QEL_VP_FN vec vload_pair(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}
QEL_VP_FN void vstore_pair(uint8_t* a, uint8_t* b, vec v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
}
QEL_VP_FN vec vbroadcast(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
QEL_VP_FN void vstore_first(uint8_t* p, vec v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
}
#include "disk/aes/vperm_core.inc"
#undef QEL_VP_FN
#undef QEL_VP_TARGET
#undef QEL_VP_CHAINS
#undef QEL_VP_DECRYPT_WIDTH
}  // namespace x256

}  // namespace qel::disk::vperm

#endif
