#include "disk/rc5/rc5_lanes.h"

#include <immintrin.h>

#include <cstddef>

#include "core/byte_order.h"
#include "core/cpu_features.h"
#include "core/isa_target.h"
#include "core/secure_wipe.h"
#include "disk/constants.h"
#include "disk/vector_state.h"

#if defined(QEL_ISA_X86)

// The lane code is compiled under target pragma sections (GCC's target pragma,
// Clang's attribute push) matching these attributes, so that its templates
// (rc5_lanes_rounds.inc among them) carry them too.
#define QEL_FN_ISA_RC5_AVX2 QEL_FN_ISA_AVX2
#define QEL_FN_ISA_RC5_AVX512 QEL_FN_ISA_AVX512F

namespace qel::disk::rc5 {
namespace {

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// AVX2: eight units per register, one per 32-bit lane, and up to four registers
// ("groups", 32 units) in flight, whose chains are independent and hide each other's
// latency. All lanes of a group are at the same block, so the broadcast subkeys fit
// every lane. The lanes' words come from plain loads: four blocks (32 bytes) of each
// of a group's eight units, transposed so that each register holds one word of one
// block of every unit, and transposed back for the stores.
namespace avx2 {

using v = __m256i;

// With 16 YMM registers, four groups (or one, two or three groups with four, two or
// two blocks decrypted at once: six pairs of words for three, which two-cycle vector
// operations need) keep the vector units busy; runs of five groups and more encrypt
// in encrypt_slots. The 32-bit build has 8: there two
// groups, and four blocks at once for one group only (measured: two blocks of one
// group or of two groups spill more than they gain).
#if defined(__x86_64__)
constexpr uint32_t max_groups = 4;
constexpr uint32_t decrypt_blocks_at_once(uint32_t groups) {
  return groups == 1 ? 4 : groups == 2 ? 2 : groups == 3 ? 2 : 1;
}
#else
constexpr uint32_t max_groups = 2;
constexpr uint32_t decrypt_blocks_at_once(uint32_t groups) { return groups == 1 ? 4 : 1; }
#endif

QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE v set1(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }

// x <<< (y mod 32) and x >>> (y mod 32): the shifts by 32 - s give 0 for s = 0.
QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE v rotl(v x, v y) {
  const v s = _mm256_and_si256(y, set1(31));
  return _mm256_or_si256(_mm256_sllv_epi32(x, s), _mm256_srlv_epi32(x, _mm256_sub_epi32(set1(32), s)));
}
QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE v rotr(v x, v y) {
  const v s = _mm256_and_si256(y, set1(31));
  return _mm256_or_si256(_mm256_srlv_epi32(x, s), _mm256_sllv_epi32(x, _mm256_sub_epi32(set1(32), s)));
}

// The 8 x 8 transpose of 32-bit words: x[i] word j becomes x[j] word i.
QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE void transpose(v (&x)[8]) {
  const v t0 = _mm256_unpacklo_epi32(x[0], x[1]), t1 = _mm256_unpackhi_epi32(x[0], x[1]);
  const v t2 = _mm256_unpacklo_epi32(x[2], x[3]), t3 = _mm256_unpackhi_epi32(x[2], x[3]);
  const v t4 = _mm256_unpacklo_epi32(x[4], x[5]), t5 = _mm256_unpackhi_epi32(x[4], x[5]);
  const v t6 = _mm256_unpacklo_epi32(x[6], x[7]), t7 = _mm256_unpackhi_epi32(x[6], x[7]);
  const v u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const v u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const v u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const v u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  x[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  x[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  x[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  x[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  x[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  x[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  x[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  x[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE v subkey(const uint8_t* key_area, uint32_t o, uint32_t j) {
  return set1(load_le32(key_area + 4 * ((o + j) & 31)));
}

// Up to four blocks from `block` on of `units` (1 to 8 * G) units of `blocks` blocks
// each, unit k starting at data + 8 * blocks * k; chains ca/cb per group. A chunk of
// fewer than four blocks (a unit's last ones) moves through masked loads and stores.
// Lanes without a unit compute on zeros and store nothing.
//
// With `delay`, group g is 16 * g blocks behind group 0 (block - 16 * g), and a group
// outside its blocks computes on zeros, stores nothing and keeps its chains: units 2
// KiB apart or a multiple of that put the same block of every unit in one L1 set,
// and the delay spreads the groups over four sets. Sixteen blocks move the key offset
// by a multiple of 32 words, so every group still uses the same subkeys.
template <class Variant, uint32_t G, bool encrypt>
QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE void chunk(const uint8_t* key_area, uint32_t block, uint32_t n,
                                                 uint32_t blocks, bool delay, std::size_t stride,
                                                 const uint32_t (&present)[G], v (&ca)[G], v (&cb)[G],
                                                 uint8_t* data) {
  constexpr int r = Variant::rounds;
  const v part = _mm256_cmpgt_epi32(set1(2 * n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  v w[G][8];
  uint32_t at_block[G], units[G];
  for (uint32_t g = 0; g < G; ++g) {
    at_block[g] = delay ? block - 16 * g : block;
    const bool active = !delay || (block >= 16 * g && at_block[g] < blocks);
    units[g] = active ? present[g] : 0;
  }
  v keep_a[G], keep_b[G];
  for (uint32_t g = 0; g < G; ++g) {
    keep_a[g] = ca[g];
    keep_b[g] = cb[g];
    for (uint32_t l = 0; l < 8; ++l) {
      if (l >= units[g]) {
        w[g][l] = _mm256_setzero_si256();
        continue;
      }
      const uint8_t* at = data + stride * (8 * g + l) + std::size_t{8} * at_block[g];
      if (n == 4) {
        w[g][l] = _mm256_loadu_si256(reinterpret_cast<const v*>(at));
      } else {
        w[g][l] = _mm256_maskload_epi32(reinterpret_cast<const int*>(at), part);
      }
    }
    transpose(w[g]);
  }
  const uint32_t o0 = (block * Variant::offset_step) & 31;
  if constexpr (encrypt) {
    uint32_t o = o0;
    for (uint32_t k = 0; k < n; ++k, o = (o + Variant::offset_step) & 31) {
      v a[G], b[G];
      const v s0 = subkey(key_area, o, 0), s1 = subkey(key_area, o, 1);
      for (uint32_t g = 0; g < G; ++g) {
        a[g] = _mm256_add_epi32(_mm256_xor_si256(w[g][2 * k], ca[g]), s0);
        b[g] = _mm256_add_epi32(_mm256_xor_si256(w[g][2 * k + 1], cb[g]), s1);
      }
#pragma GCC unroll 18
      for (int i = 1; i <= r; ++i) {
        const v sa = subkey(key_area, o, 2 * i), sb = subkey(key_area, o, 2 * i + 1);
        for (uint32_t g = 0; g < G; ++g) {
          a[g] = _mm256_add_epi32(rotl(_mm256_xor_si256(a[g], b[g]), b[g]), sa);
        }
        for (uint32_t g = 0; g < G; ++g) {
          b[g] = _mm256_add_epi32(rotl(_mm256_xor_si256(b[g], a[g]), a[g]), sb);
        }
      }
      for (uint32_t g = 0; g < G; ++g) {
        ca[g] = w[g][2 * k] = a[g];
        cb[g] = w[g][2 * k + 1] = b[g];
      }
    }
  } else {
    // The blocks of a chunk decrypt independently: with few groups, P of them at a
    // time give more chains. Blocks past n (a short last chunk) compute on zeros and
    // are not stored.
    constexpr uint32_t P = decrypt_blocks_at_once(G);
    v c[G][8];
    for (uint32_t g = 0; g < G; ++g) {
      for (uint32_t j = 0; j < 8; ++j) c[g][j] = w[g][j];
    }
    for (uint32_t k0 = 0; k0 < n; k0 += P) {
      uint32_t o[P];
      for (uint32_t p = 0; p < P; ++p) o[p] = (o0 + (k0 + p) * Variant::offset_step) & 31;
      v a[P][G], b[P][G];
      for (uint32_t p = 0; p < P; ++p) {
        for (uint32_t g = 0; g < G; ++g) {
          a[p][g] = c[g][2 * (k0 + p)];
          b[p][g] = c[g][2 * (k0 + p) + 1];
        }
      }
#pragma GCC unroll 18
      for (int i = r; i >= 1; --i) {
        for (uint32_t p = 0; p < P; ++p) {
          const v sb = subkey(key_area, o[p], 2 * i + 1);
          for (uint32_t g = 0; g < G; ++g) {
            b[p][g] = _mm256_xor_si256(rotr(_mm256_sub_epi32(b[p][g], sb), a[p][g]), a[p][g]);
          }
        }
        for (uint32_t p = 0; p < P; ++p) {
          const v sa = subkey(key_area, o[p], 2 * i);
          for (uint32_t g = 0; g < G; ++g) {
            a[p][g] = _mm256_xor_si256(rotr(_mm256_sub_epi32(a[p][g], sa), b[p][g]), b[p][g]);
          }
        }
      }
      for (uint32_t p = 0; p < P; ++p) {
        const uint32_t k = k0 + p;
        const v s0 = subkey(key_area, o[p], 0), s1 = subkey(key_area, o[p], 1);
        for (uint32_t g = 0; g < G; ++g) {
          const v prev_a = k == 0 ? ca[g] : c[g][2 * k - 2], prev_b = k == 0 ? cb[g] : c[g][2 * k - 1];
          w[g][2 * k] = _mm256_xor_si256(_mm256_sub_epi32(a[p][g], s0), prev_a);
          w[g][2 * k + 1] = _mm256_xor_si256(_mm256_sub_epi32(b[p][g], s1), prev_b);
        }
      }
    }
    for (uint32_t g = 0; g < G; ++g) {
      ca[g] = c[g][2 * n - 2];
      cb[g] = c[g][2 * n - 1];
    }
  }
  for (uint32_t g = 0; g < G; ++g) {
    if (units[g] == 0) {
      ca[g] = keep_a[g];
      cb[g] = keep_b[g];
      continue;
    }
    transpose(w[g]);
    for (uint32_t l = 0; l < units[g]; ++l) {
      uint8_t* at = data + stride * (8 * g + l) + std::size_t{8} * at_block[g];
      if (n == 4) {
        _mm256_storeu_si256(reinterpret_cast<v*>(at), w[g][l]);
      } else {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(at), part, w[g][l]);
      }
    }
  }
}

// `units` (1 to 8 * G) units of `blocks` blocks from `data` on, unit k starting at
// sector first_sector + k.
template <class Variant, uint32_t G, bool encrypt>
QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE void run_groups(const uint8_t* key_area, uint32_t first_sector,
                                                      uint32_t blocks, uint32_t units, uint8_t* data) {
  const std::size_t stride = std::size_t{8} * blocks;
  uint32_t present[G];
  v ca[G], cb[G];
  for (uint32_t g = 0; g < G; ++g) {
    present[g] = units > 8 * g ? (units - 8 * g < 8 ? units - 8 * g : 8) : 0;
    ca[g] = _mm256_add_epi32(set1(first_sector + 8 * g), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    cb[g] = _mm256_xor_si256(ca[g], set1(sector_iv_mask));
  }
  // The whole chunks, the groups delayed where the units are 2 KiB apart or a
  // multiple of that, then the last blocks of every unit together.
  const uint32_t whole = blocks & ~3u;
  const bool delay = G > 1 && stride % 2048 == 0;
  const uint32_t steps = whole == 0 ? 0 : whole + (delay ? 16 * (G - 1) : 0);
  for (uint32_t block = 0; block < steps; block += 4) {
    chunk<Variant, G, encrypt>(key_area, block, 4, whole, delay, stride, present, ca, cb, data);
  }
  if (whole < blocks) {
    chunk<Variant, G, encrypt>(key_area, whole, blocks - whole, blocks, false, stride, present, ca, cb, data);
  }
}

#if defined(__x86_64__)
// Encryption of runs of 33 units and more on x86-64: six groups' chains in flight,
// the most that 16 registers hold (six pairs of words, two temporaries and the
// constants 31 and 32 of the rotations). AVX2 has no variable rotate, so a
// half-round is seven operations (xor, and, sub, two shifts, or, add); six pairs
// give the vector units enough independent work where an operation takes two
// cycles, and more than enough where it takes one.
//
// The subkeys come from a widened copy of the key area (every word in all eight
// lanes, 64 x 32 bytes) as the memory operands of the adds: no subkey is held in a
// register or spilled. The caller makes it and wipes it.
constexpr uint32_t slots = 6;
// Groups of a run the six slots share (the chaining words of each are kept for the
// blocks past the last whole chunk).
constexpr uint32_t max_slot_groups = 16;

// One block of the six slots' chains, in assembly with fixed registers (slot s in
// YMM 2s and 2s + 1, the temporaries in YMM12 and 13, the constants 31 and 32 in
// YMM14 and 15): st->chain holds each slot's chaining words (a, b of slot 0, then
// of slot 1, ...) on entry, the block's ciphertext on return, which also replaces
// the plaintext words at w (the same order). Slot s takes its subkeys from key[s],
// which points at the widened word of its key offset: subkey j is 32 * (j mod 32)
// bytes from there (the key area holds the key twice).
struct slot_state {
  v chain[2 * slots];
  v c31, c32;
};
// clang-format off
#define QEL_RC5Y_HALF(x, y, key, d)                          \
  "vpxor %%ymm" #y ", %%ymm" #x ", %%ymm" #x "\n\t"         \
  "vpand %%ymm14, %%ymm" #y ", %%ymm12\n\t"                 \
  "vpsubd %%ymm12, %%ymm15, %%ymm13\n\t"                    \
  "vpsllvd %%ymm12, %%ymm" #x ", %%ymm12\n\t"               \
  "vpsrlvd %%ymm13, %%ymm" #x ", %%ymm" #x "\n\t"           \
  "vpor %%ymm12, %%ymm" #x ", %%ymm" #x "\n\t"              \
  "vpaddd " #d "(%[" #key "]), %%ymm" #x ", %%ymm" #x "\n\t"
#define QEL_RC5Y_ROUND(da, db)                                                                    \
  QEL_RC5Y_HALF(0, 1, k0, da) QEL_RC5Y_HALF(2, 3, k1, da) QEL_RC5Y_HALF(4, 5, k2, da)            \
  QEL_RC5Y_HALF(6, 7, k3, da) QEL_RC5Y_HALF(8, 9, k4, da) QEL_RC5Y_HALF(10, 11, k5, da)          \
  QEL_RC5Y_HALF(1, 0, k0, db) QEL_RC5Y_HALF(3, 2, k1, db) QEL_RC5Y_HALF(5, 4, k2, db)            \
  QEL_RC5Y_HALF(7, 6, k3, db) QEL_RC5Y_HALF(9, 8, k4, db) QEL_RC5Y_HALF(11, 10, k5, db)
// Register r: chaining word r (at 32 * r of st) masked with word r of the block
// and the first subkey of its half (d: 0 for a, 32 for b) added.
#define QEL_RC5Y_WHITEN(r, key, d)                                 \
  "vmovdqa " #r "*32(%[st]), %%ymm" #r "\n\t"                      \
  "vpxor " #r "*32(%[w]), %%ymm" #r ", %%ymm" #r "\n\t"            \
  "vpaddd " #d "(%[" #key "]), %%ymm" #r ", %%ymm" #r "\n\t"
#define QEL_RC5Y_START                                                                            \
  "vmovdqa 384(%[st]), %%ymm14\n\t"                                                               \
  "vmovdqa 416(%[st]), %%ymm15\n\t"                                                               \
  QEL_RC5Y_WHITEN(0, k0, 0) QEL_RC5Y_WHITEN(1, k0, 32) QEL_RC5Y_WHITEN(2, k1, 0)                 \
  QEL_RC5Y_WHITEN(3, k1, 32) QEL_RC5Y_WHITEN(4, k2, 0) QEL_RC5Y_WHITEN(5, k2, 32)                \
  QEL_RC5Y_WHITEN(6, k3, 0) QEL_RC5Y_WHITEN(7, k3, 32) QEL_RC5Y_WHITEN(8, k4, 0)                 \
  QEL_RC5Y_WHITEN(9, k4, 32) QEL_RC5Y_WHITEN(10, k5, 0) QEL_RC5Y_WHITEN(11, k5, 32)
#define QEL_RC5Y_PUT(r) "vmovdqa %%ymm" #r ", " #r "*32(%[w])\n\t" "vmovdqa %%ymm" #r ", " #r "*32(%[st])\n\t"
#define QEL_RC5Y_STORE                                                                            \
  QEL_RC5Y_PUT(0) QEL_RC5Y_PUT(1) QEL_RC5Y_PUT(2) QEL_RC5Y_PUT(3) QEL_RC5Y_PUT(4) QEL_RC5Y_PUT(5) \
  QEL_RC5Y_PUT(6) QEL_RC5Y_PUT(7) QEL_RC5Y_PUT(8) QEL_RC5Y_PUT(9) QEL_RC5Y_PUT(10) QEL_RC5Y_PUT(11)
#define QEL_RC5Y_R12                                                                                   \
  QEL_RC5Y_ROUND(64, 96) QEL_RC5Y_ROUND(128, 160) QEL_RC5Y_ROUND(192, 224) QEL_RC5Y_ROUND(256, 288)     \
  QEL_RC5Y_ROUND(320, 352) QEL_RC5Y_ROUND(384, 416) QEL_RC5Y_ROUND(448, 480) QEL_RC5Y_ROUND(512, 544)   \
  QEL_RC5Y_ROUND(576, 608) QEL_RC5Y_ROUND(640, 672) QEL_RC5Y_ROUND(704, 736) QEL_RC5Y_ROUND(768, 800)
// Rounds 13 to 18 of RC5-18: subkeys 26 to 37, 32 to 37 being 0 to 5 again.
#define QEL_RC5Y_R18                                                                                   \
  QEL_RC5Y_R12 QEL_RC5Y_ROUND(832, 864) QEL_RC5Y_ROUND(896, 928) QEL_RC5Y_ROUND(960, 992)               \
  QEL_RC5Y_ROUND(0, 32) QEL_RC5Y_ROUND(64, 96) QEL_RC5Y_ROUND(128, 160)
// (Few operands: unoptimised, the compilers give each memory operand a register of
// its own for its address.)
#define QEL_RC5Y_OPERANDS                                                                               \
  : "+m"(*reinterpret_cast<v(*)[2 * slots]>(w)), "+m"(*st)                                               \
  : [w] "r"(w), [st] "r"(st), [k0] "r"(key[0]), [k1] "r"(key[1]), [k2] "r"(key[2]), [k3] "r"(key[3]),    \
    [k4] "r"(key[4]), [k5] "r"(key[5]), "m"(*wide)                                                        \
  : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",      \
    "xmm12", "xmm13", "xmm14", "xmm15"
// clang-format on
template <int rounds>
QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE void encrypt_block6(slot_state* st, v* w, const v* const (&key)[slots],
                                                          const v (*wide)[64]) {
  static_assert(rounds == 12 || rounds == 18);
  static_assert(offsetof(slot_state, c31) == 384 && offsetof(slot_state, c32) == 416);
  if constexpr (rounds == 12) {
    asm(QEL_RC5Y_START QEL_RC5Y_R12 QEL_RC5Y_STORE QEL_RC5Y_OPERANDS);
  } else {
    asm(QEL_RC5Y_START QEL_RC5Y_R18 QEL_RC5Y_STORE QEL_RC5Y_OPERANDS);
  }
}
#undef QEL_RC5Y_HALF
#undef QEL_RC5Y_ROUND
#undef QEL_RC5Y_WHITEN
#undef QEL_RC5Y_START
#undef QEL_RC5Y_PUT
#undef QEL_RC5Y_STORE
#undef QEL_RC5Y_R12
#undef QEL_RC5Y_R18
#undef QEL_RC5Y_OPERANDS

// Word i of the key area (the key twice, 64 words) in all eight lanes of wide[i].
QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE void widen_key_area(const uint8_t* key_area, v (&wide)[64]) {
  for (uint32_t i = 0; i < 64; ++i) wide[i] = set1(load_le32(key_area + 4 * i));
}

// The six slots share a run's groups. Each group (eight units, one per lane) is a
// chain of C chunks of four blocks; the groups' chunks are laid end to end and cut
// into six spans, one per slot (McNaughton's wrap-around rule), so that all six
// slots stay busy to the end even where the groups do not divide evenly among them
// (64 units: eight groups). A group cut between slots s and s + 1 runs its first
// chunks on slot s + 1 at the start and the rest on slot s at the end of the run,
// which never overlap as no span is shorter than C; its chaining words pass between
// the two in saved_a and saved_b.
//
// With units 1 KiB apart or a multiple of that the same block of many units falls
// into one L1 set: there slot s starts 2 * s steps late (one cache line per slot),
// and the slots keep that distance until their groups change.
struct slot_piece {
  uint32_t group, first_chunk, start, steps;
};
struct slot_plan {
  slot_piece pieces[slots][max_slot_groups / 2 + 3];
  uint32_t count[slots];
  uint32_t steps;
};
// Where slot s is at step t: its piece, or none.
inline const slot_piece* piece_at(const slot_plan& plan, uint32_t s, uint32_t t) {
  for (uint32_t i = 0; i < plan.count[s]; ++i) {
    const slot_piece& p = plan.pieces[s][i];
    if (t >= p.start && t - p.start < p.steps) return &p;
  }
  return nullptr;
}

inline void plan_slots(uint32_t groups, uint32_t chunks, bool stagger, slot_plan& plan) {
  uint32_t delay[slots], total_delay = 0;
  for (uint32_t s = 0; s < slots; ++s) {
    delay[s] = stagger ? 2 * s : 0;
    total_delay += delay[s];
    plan.count[s] = 0;
  }
  const uint32_t total = groups * chunks;
  const uint32_t even = (total + total_delay + slots - 1) / slots;
  plan.steps = even > chunks + delay[slots - 1] ? even : chunks + delay[slots - 1];
  uint32_t span_begin[slots + 1];
  span_begin[0] = 0;
  for (uint32_t s = 0; s < slots; ++s) span_begin[s + 1] = span_begin[s] + plan.steps - delay[s];
  auto add = [&](uint32_t s, slot_piece p) { plan.pieces[s][plan.count[s]++] = p; };
  uint32_t s0 = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    const uint32_t begin = g * chunks, end = begin + chunks;
    while (begin >= span_begin[s0 + 1]) ++s0;
    const uint32_t at = delay[s0] + (begin - span_begin[s0]);
    if (end <= span_begin[s0 + 1]) {
      add(s0, {g, 0, at, chunks});
    } else {
      const uint32_t later = span_begin[s0 + 1] - begin, first = chunks - later;
      add(s0 + 1, {g, 0, delay[s0 + 1], first});
      add(s0, {g, first, at, later});
    }
  }
}

template <class Variant>
QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE void encrypt_slots(const uint8_t* key_area, const v (&wide)[64],
                                                         uint32_t first_sector, uint32_t blocks,
                                                         uint32_t units, uint8_t* data) {
  const std::size_t stride = std::size_t{8} * blocks;
  const uint32_t groups = (units + 7) / 8, chunks = blocks / 4, whole = 4 * chunks;
  slot_plan plan;
  plan_slots(groups, chunks, stride % 1024 == 0, plan);
  // The words of a step: w[k][2s] and w[k][2s + 1] are block k's a and b words of
  // slot s. Two steps' worth: the rounds of one while the one before is stored and
  // the one after loaded.
  alignas(32) v words[2][4][2 * slots];
  auto unit_of = [&](uint32_t group, uint32_t lane) {
    const uint32_t u = 8 * group + lane;
    return u < units ? u : units - 1;
  };
  auto load = [&](uint32_t s, const slot_piece* p, uint32_t t, v(&w)[4][2 * slots]) {
    if (p == nullptr) return;
    const std::size_t off = std::size_t{32} * (p->first_chunk + (t - p->start));
    v x[8];
    for (uint32_t l = 0; l < 8; ++l) {
      x[l] = _mm256_loadu_si256(reinterpret_cast<const v*>(data + stride * unit_of(p->group, l) + off));
    }
    transpose(x);
    for (uint32_t k = 0; k < 4; ++k) {
      w[k][2 * s] = x[2 * k];
      w[k][2 * s + 1] = x[2 * k + 1];
    }
  };
  auto store = [&](uint32_t s, const slot_piece* p, uint32_t t, v(&w)[4][2 * slots]) {
    if (p == nullptr) return;
    const std::size_t off = std::size_t{32} * (p->first_chunk + (t - p->start));
    v x[8];
    for (uint32_t k = 0; k < 4; ++k) {
      x[2 * k] = w[k][2 * s];
      x[2 * k + 1] = w[k][2 * s + 1];
    }
    transpose(x);
    const uint32_t live = units - 8 * p->group < 8 ? units - 8 * p->group : 8;
    for (uint32_t l = 0; l < live; ++l) {
      _mm256_storeu_si256(reinterpret_cast<v*>(data + stride * (8 * p->group + l) + off), x[l]);
    }
  };
  alignas(32) slot_state st;
  st.c31 = set1(31);
  st.c32 = set1(32);
  v saved_a[slots], saved_b[slots];
  v last_a[max_slot_groups], last_b[max_slot_groups];  // each group's chaining words after its last chunk
  const slot_piece* now[slots];
  const slot_piece* before[slots];
  for (uint32_t s = 0; s < slots; ++s) {
    st.chain[2 * s] = st.chain[2 * s + 1] = saved_a[s] = saved_b[s] = _mm256_setzero_si256();
    before[s] = nullptr;
    now[s] = piece_at(plan, s, 0);
    load(s, now[s], 0, words[0]);
  }
  for (uint32_t t = 0; t < plan.steps; ++t) {
    auto& w = words[t & 1];
    auto& other = words[(t + 1) & 1];
    const slot_piece* next[slots];
    for (uint32_t s = 0; s < slots; ++s) {
      next[s] = piece_at(plan, s, t + 1);
      const slot_piece* p = now[s];
      if (p != nullptr && p->start == t) {
        // A group's first chunk chains from its sectors' words, a later piece from
        // where the slot that ran its first chunks left it (slot s + 1).
        if (p->first_chunk == 0) {
          const v iv =
              _mm256_add_epi32(set1(first_sector + 8 * p->group), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
          st.chain[2 * s] = iv;
          st.chain[2 * s + 1] = _mm256_xor_si256(iv, set1(sector_iv_mask));
        } else {
          st.chain[2 * s] = saved_a[s + 1];
          st.chain[2 * s + 1] = saved_b[s + 1];
        }
      }
    }
    const v* key[slots];
#pragma GCC unroll 1
    for (uint32_t k = 0; k < 4; ++k) {
      for (uint32_t s = 0; s < slots; ++s) {
        const uint32_t block = now[s] == nullptr ? 0 : 4 * (now[s]->first_chunk + (t - now[s]->start)) + k;
        key[s] = &wide[(block * Variant::offset_step) & 31];
      }
      encrypt_block6<Variant::rounds>(&st, w[k], key, &wide);
      // The stores of the step before and the loads of the step after, spread
      // over the blocks.
      const uint32_t half = k % 2 == 0 ? 0 : slots / 2;
      for (uint32_t s = half; s < half + slots / 2; ++s) {
        if (k < 2) {
          store(s, before[s], t - 1, other);
        } else {
          load(s, next[s], t + 1, other);
        }
      }
    }
    for (uint32_t s = 0; s < slots; ++s) {
      const slot_piece* p = now[s];
      if (p != nullptr && t - p->start == p->steps - 1) {
        if (p->first_chunk + p->steps == chunks) {
          last_a[p->group] = st.chain[2 * s];
          last_b[p->group] = st.chain[2 * s + 1];
        } else {
          saved_a[s] = st.chain[2 * s];
          saved_b[s] = st.chain[2 * s + 1];
        }
      }
      before[s] = now[s];
      now[s] = next[s];
    }
  }
  for (uint32_t s = 0; s < slots; ++s) store(s, before[s], plan.steps - 1, words[(plan.steps - 1) & 1]);
  // The last one to three blocks of every unit, four groups at a time.
  if (whole < blocks) {
    for (uint32_t g0 = 0; g0 < groups; g0 += 4) {
      const uint32_t n = groups - g0 < 4 ? groups - g0 : 4;
      uint32_t present[4];
      v ca[4], cb[4];
      for (uint32_t g = 0; g < 4; ++g) {
        const uint32_t left = g0 + g < groups ? units - 8 * (g0 + g) : 0;
        present[g] = left < 8 ? left : 8;
        ca[g] = g0 + g < groups ? last_a[g0 + g] : _mm256_setzero_si256();
        cb[g] = g0 + g < groups ? last_b[g0 + g] : _mm256_setzero_si256();
      }
      uint8_t* at = data + stride * 8 * g0;
      const uint32_t tail = blocks - whole;
      auto run = [&]<uint32_t G>() __attribute__((always_inline)) {
        uint32_t p[G];
        v xa[G], xb[G];
        for (uint32_t g = 0; g < G; ++g) {
          p[g] = present[g];
          xa[g] = ca[g];
          xb[g] = cb[g];
        }
        chunk<Variant, G, true>(key_area, whole, tail, blocks, false, stride, p, xa, xb, at);
      };
      switch (n) {
        case 1:
          run.template operator()<1>();
          break;
        case 2:
          run.template operator()<2>();
          break;
        case 3:
          run.template operator()<3>();
          break;
        default:
          run.template operator()<4>();
          break;
      }
    }
  }
}
#endif

// Runs of up to max_groups groups. On x86-64 two groups' chains are still bound by
// the round's latency, three or four by the vector units' throughput, so 33 to 48
// units go as three groups and the rest rather than four and one or two; decryption
// goes in runs of three groups (two blocks at once) but for 25 to 32 units (measured
// on Zen 5 forced to AVX2: four groups run RC5-18 faster there). Encryption of 33
// units and more goes to encrypt_slots.
template <class Variant, bool encrypt>
QEL_FN_ISA_RC5_AVX2 QEL_ALWAYS_INLINE void run_lanes(const uint8_t* key_area, uint32_t first_sector,
                                                     uint32_t unit_size, uint32_t count, uint8_t* data) {
  const uint32_t blocks = unit_size / 8;
  // In decryption one unit past a multiple of eight would cost a whole register of
  // lanes (measured: the scalar code, which decrypts two blocks at once, takes less
  // time for it; for two units it does not).
  uint32_t lanes = count;
  if (!encrypt && count > 8 && count % 8 == 1) {
    lanes = count - 1;
  }
  uint32_t done = 0;
#if defined(__x86_64__)
  alignas(32) v wide[64];
  bool widened = false;
#endif
  while (done < lanes) {
    const uint32_t left = lanes - done;
    const uint32_t groups = (left + 7) / 8;
#if defined(__x86_64__)
    if constexpr (encrypt) {
      if (blocks >= 4 && groups >= 5) {
        // Runs of 5 to 16 groups, as even as they go (five leave a slot idle, and
        // still run faster than as three and two groups).
        const uint32_t runs = (groups + max_slot_groups - 1) / max_slot_groups;
        const uint32_t run = (groups + runs - 1) / runs;
        const uint32_t n = left < 8 * run ? left : 8 * run;
        if (!widened) {
          widen_key_area(key_area, wide);
          widened = true;
        }
        encrypt_slots<Variant>(key_area, wide, first_sector + done, blocks, n,
                               data + std::size_t{8} * blocks * done);
        done += n;
        continue;
      }
    }
#endif
    uint32_t g = !encrypt && groups >= 3 && groups != 4 ? 3
                 : groups == 5 || groups == 6           ? 3
                 : groups < 4                           ? groups
                                                        : 4;
    g = g < max_groups ? g : max_groups;
    const uint32_t n = left < 8 * g ? left : 8 * g;
    uint8_t* at = data + std::size_t{8} * blocks * done;
    switch (g) {
      case 1:
        run_groups<Variant, 1, encrypt>(key_area, first_sector + done, blocks, n, at);
        break;
      case 2:
        run_groups<Variant, 2, encrypt>(key_area, first_sector + done, blocks, n, at);
        break;
      case 3:
        if constexpr (max_groups >= 3)
          run_groups<Variant, 3, encrypt>(key_area, first_sector + done, blocks, n, at);
        break;
      default:
        if constexpr (max_groups >= 4)
          run_groups<Variant, 4, encrypt>(key_area, first_sector + done, blocks, n, at);
        break;
    }
    done += n;
  }
  if (lanes < count) {
    rc5_blocks<Variant>(false, key_area, first_sector + lanes, unit_size, count - lanes,
                        data + std::size_t{8} * blocks * lanes);
  }
#if defined(__x86_64__)
  if (widened) secure_wipe(wide, sizeof wide);
#endif
}

}  // namespace avx2

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

// AVX-512: sixteen units per register; VPROLVD/VPRORVD rotate in one instruction. A
// half-round is three dependent instructions of two cycles' latency on recent
// processors, which issue two rotates and four additions or XORs per cycle: eight or
// more independent pairs of registers keep them busy. Four groups (64 units) and, in
// decryption, two blocks of each (four of each with one or two groups) are in flight;
// the 32-bit build has eight ZMM registers and runs up to two groups.
struct avx512_lanes {
  static constexpr uint32_t L = 16;
  using v = __m512i;
#if defined(__x86_64__)
  static constexpr uint32_t max_groups = 4;
  // Blocks loaded per step (measured: four in decryption, two in encryption, whose
  // words wait in the stack while the chains run block after block).
  static constexpr uint32_t chunk_blocks(bool encrypt) { return encrypt ? 2 : 4; }
  static constexpr uint32_t skew_blocks = 8;
  template <uint32_t G>
  static constexpr uint32_t step_blocks(bool encrypt) {
    return encrypt ? 1 : G <= 2 ? 4 : 2;
  }
#else
  static constexpr uint32_t max_groups = 2;
  static constexpr uint32_t chunk_blocks(bool) { return 2; }
  // (Skewed by whole key cycles: the subkeys of the upper lanes would need more of
  // the eight registers.)
  static constexpr uint32_t skew_blocks = 16;
  template <uint32_t G>
  static constexpr uint32_t step_blocks(bool encrypt) {
    return encrypt ? 1 : G == 1 ? 2 : 1;
  }
#endif
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v set1(uint32_t x) {
    return _mm512_set1_epi32(static_cast<int>(x));
  }
  // lo in the lower eight lanes, hi in the upper eight.
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v set2(uint32_t lo, uint32_t hi) {
    return _mm512_mask_set1_epi32(set1(lo), 0xFF00, static_cast<int>(hi));
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v lane_index() {
    return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v add(v a, v b) { return _mm512_add_epi32(a, b); }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v sub(v a, v b) { return _mm512_sub_epi32(a, b); }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v xor_(v a, v b) { return _mm512_xor_si512(a, b); }
  // VPROLVD and VPRORVD rotate by the low five bits of each count. (The merge form
  // with every lane selected: the plain intrinsics start from an undefined vector
  // that GCC 12 reports as uninitialised.)
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v rotl(v x, v y) {
    return _mm512_mask_rolv_epi32(x, 0xFFFF, x, y);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v rotr(v x, v y) {
    return _mm512_mask_rorv_epi32(x, 0xFFFF, x, y);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v select(uint32_t live, v yes, v no) {
    return _mm512_mask_mov_epi32(no, static_cast<__mmask16>(live), yes);
  }
  // (The merge forms of the shuffles too, for the same reason.)
  template <int lane>
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE __m128i extract(v x) {
    return _mm512_mask_extracti32x4_epi32(_mm_setzero_si128(), 0xF, x, lane);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v unpacklo32(v a, v b) {
    return _mm512_mask_unpacklo_epi32(a, 0xFFFF, a, b);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v unpackhi32(v a, v b) {
    return _mm512_mask_unpackhi_epi32(a, 0xFFFF, a, b);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v unpacklo64(v a, v b) {
    return _mm512_mask_unpacklo_epi64(a, 0xFF, a, b);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v unpackhi64(v a, v b) {
    return _mm512_mask_unpackhi_epi64(a, 0xFF, a, b);
  }
  template <uint32_t bytes>
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE __m128i load128(const uint8_t* p) {
    if constexpr (bytes == 16) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
      return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
  }
  template <uint32_t bytes>
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE void store128(uint8_t* p, __m128i x) {
    if constexpr (bytes == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), x);
    }
  }
  // Row q: units q, 4 + q, 8 + q and 12 + q in its four 128-bit lanes.
  template <uint32_t bytes>
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v load_row(uint8_t* const* at, uint32_t q,
                                                            const std::size_t* off) {
    v row = _mm512_zextsi128_si512(load128<bytes>(at[q] + off[0]));
    row = _mm512_inserti32x4(row, load128<bytes>(at[4 + q] + off[0]), 1);
    row = _mm512_inserti32x4(row, load128<bytes>(at[8 + q] + off[1]), 2);
    return _mm512_inserti32x4(row, load128<bytes>(at[12 + q] + off[1]), 3);
  }
  template <uint32_t bytes>
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE void store_row(uint8_t* const* at, uint32_t q,
                                                                const std::size_t* off, v row,
                                                                uint32_t live) {
    if ((live >> q) & 1) store128<bytes>(at[q] + off[0], extract<0>(row));
    if ((live >> (4 + q)) & 1) store128<bytes>(at[4 + q] + off[0], extract<1>(row));
    if ((live >> (8 + q)) & 1) store128<bytes>(at[8 + q] + off[1], extract<2>(row));
    if ((live >> (12 + q)) & 1) store128<bytes>(at[12 + q] + off[1], extract<3>(row));
  }
};

#if defined(__x86_64__)
// One block of four groups' chains in encryption, in four parts (encrypt_part4),
// written out in assembly so that every subkey is a broadcast memory operand
// ({1to16}) of the key area, no subkey passes through a register or the stack, and
// the four chains' half-rounds alternate as the rounds' latency needs: a[g], b[g]
// hold the plaintext words on entry, the ciphertext after part 3; ca, cb are the
// chaining words. The subkeys of groups 0 and 2 start at key0, those of 1 and 3 at
// key1 (a word offset below 32 into the key area, which holds the key twice:
// subkey j is at word j mod 32 from there).
// clang-format off
#define QEL_RC5_HALF(x, y, key, d)                 \
  "vpxord %[" #y "], %[" #x "], %[" #x "]\n\t"  \
  "vprolvd %[" #y "], %[" #x "], %[" #x "]\n\t" \
  "vpaddd " #d "(%[" #key "])%{1to16%}, %[" #x "], %[" #x "]\n\t"
#define QEL_RC5_ROUND(da, db)                                                                         \
  QEL_RC5_HALF(a0, b0, k0, da) QEL_RC5_HALF(a1, b1, k1, da) QEL_RC5_HALF(a2, b2, k0, da)            \
  QEL_RC5_HALF(a3, b3, k1, da) QEL_RC5_HALF(b0, a0, k0, db) QEL_RC5_HALF(b1, a1, k1, db)            \
  QEL_RC5_HALF(b2, a2, k0, db) QEL_RC5_HALF(b3, a3, k1, db)
#define QEL_RC5_WHITEN(x, c, key, d)          \
  "vpxord %[" #c "], %[" #x "], %[" #x "]\n\t" \
  "vpaddd " #d "(%[" #key "])%{1to16%}, %[" #x "], %[" #x "]\n\t"
#define QEL_RC5_START                                                                                  \
  QEL_RC5_WHITEN(a0, ca0, k0, 0) QEL_RC5_WHITEN(a1, ca1, k1, 0) QEL_RC5_WHITEN(a2, ca2, k0, 0)         \
  QEL_RC5_WHITEN(a3, ca3, k1, 0) QEL_RC5_WHITEN(b0, cb0, k0, 4) QEL_RC5_WHITEN(b1, cb1, k1, 4)         \
  QEL_RC5_WHITEN(b2, cb2, k0, 4) QEL_RC5_WHITEN(b3, cb3, k1, 4)
#define QEL_RC5_R1 QEL_RC5_ROUND(8, 12)
#define QEL_RC5_R2 QEL_RC5_ROUND(16, 20)
#define QEL_RC5_R3 QEL_RC5_ROUND(24, 28)
#define QEL_RC5_R4 QEL_RC5_ROUND(32, 36)
#define QEL_RC5_R5 QEL_RC5_ROUND(40, 44)
#define QEL_RC5_R6 QEL_RC5_ROUND(48, 52)
#define QEL_RC5_R7 QEL_RC5_ROUND(56, 60)
#define QEL_RC5_R8 QEL_RC5_ROUND(64, 68)
#define QEL_RC5_R9 QEL_RC5_ROUND(72, 76)
#define QEL_RC5_R10 QEL_RC5_ROUND(80, 84)
#define QEL_RC5_R11 QEL_RC5_ROUND(88, 92)
#define QEL_RC5_R12 QEL_RC5_ROUND(96, 100)
#define QEL_RC5_R13 QEL_RC5_ROUND(104, 108)
#define QEL_RC5_R14 QEL_RC5_ROUND(112, 116)
#define QEL_RC5_R15 QEL_RC5_ROUND(120, 124)
// Rounds 16 to 18 of RC5-18: subkeys 32 to 37, that is 0 to 5 again.
#define QEL_RC5_R16 QEL_RC5_ROUND(0, 4)
#define QEL_RC5_R17 QEL_RC5_ROUND(8, 12)
#define QEL_RC5_R18 QEL_RC5_ROUND(16, 20)
#define QEL_RC5_CHAINS \
  : [a0] "+v"(a[0]), [a1] "+v"(a[1]), [a2] "+v"(a[2]), [a3] "+v"(a[3]), [b0] "+v"(b[0]), [b1] "+v"(b[1]), \
    [b2] "+v"(b[2]), [b3] "+v"(b[3])
#define QEL_RC5_KEYS \
  [k0] "r"(key0), [k1] "r"(key1), "m"(*reinterpret_cast<const uint8_t(*)[key_area_bytes]>(key_area))
// clang-format on
// Part `part` (0 to 3) of the block: part 0 masks with the chaining words and adds
// the first subkeys, each part runs a quarter of the rounds. Between the parts the
// caller places the loads and stores of other steps, so that they reach the
// processor spread over the rounds (all at once they fill its reorder window and
// leave the rounds waiting).
template <int rounds, int part>
QEL_FN_ISA_RC5_AVX512 QEL_ALWAYS_INLINE void encrypt_part4(__m512i (&a)[4], __m512i (&b)[4],
                                                           const __m512i (&ca)[4], const __m512i (&cb)[4],
                                                           const uint8_t* key_area, const uint8_t* key0,
                                                           const uint8_t* key1) {
  static_assert(rounds == 12 || rounds == 18);
  if constexpr (part == 0) {
    if constexpr (rounds == 12) {
      asm(QEL_RC5_START QEL_RC5_R1 QEL_RC5_R2 QEL_RC5_R3 QEL_RC5_CHAINS
          : [ca0] "v"(ca[0]), [ca1] "v"(ca[1]), [ca2] "v"(ca[2]), [ca3] "v"(ca[3]), [cb0] "v"(cb[0]),
            [cb1] "v"(cb[1]), [cb2] "v"(cb[2]), [cb3] "v"(cb[3]), QEL_RC5_KEYS);
    } else {
      asm(QEL_RC5_START QEL_RC5_R1 QEL_RC5_R2 QEL_RC5_R3 QEL_RC5_R4 QEL_RC5_CHAINS
          : [ca0] "v"(ca[0]), [ca1] "v"(ca[1]), [ca2] "v"(ca[2]), [ca3] "v"(ca[3]), [cb0] "v"(cb[0]),
            [cb1] "v"(cb[1]), [cb2] "v"(cb[2]), [cb3] "v"(cb[3]), QEL_RC5_KEYS);
    }
  } else if constexpr (rounds == 12 && part == 1) {
    asm(QEL_RC5_R4 QEL_RC5_R5 QEL_RC5_R6 QEL_RC5_CHAINS : QEL_RC5_KEYS);
  } else if constexpr (rounds == 12 && part == 2) {
    asm(QEL_RC5_R7 QEL_RC5_R8 QEL_RC5_R9 QEL_RC5_CHAINS : QEL_RC5_KEYS);
  } else if constexpr (rounds == 12) {
    asm(QEL_RC5_R10 QEL_RC5_R11 QEL_RC5_R12 QEL_RC5_CHAINS : QEL_RC5_KEYS);
  } else if constexpr (part == 1) {
    asm(QEL_RC5_R5 QEL_RC5_R6 QEL_RC5_R7 QEL_RC5_R8 QEL_RC5_R9 QEL_RC5_CHAINS : QEL_RC5_KEYS);
  } else if constexpr (part == 2) {
    asm(QEL_RC5_R10 QEL_RC5_R11 QEL_RC5_R12 QEL_RC5_R13 QEL_RC5_CHAINS : QEL_RC5_KEYS);
  } else {
    asm(QEL_RC5_R14 QEL_RC5_R15 QEL_RC5_R16 QEL_RC5_R17 QEL_RC5_R18 QEL_RC5_CHAINS : QEL_RC5_KEYS);
  }
}
#undef QEL_RC5_HALF
#undef QEL_RC5_ROUND
#undef QEL_RC5_WHITEN
#undef QEL_RC5_START
#undef QEL_RC5_CHAINS
#undef QEL_RC5_KEYS
#undef QEL_RC5_R1
#undef QEL_RC5_R2
#undef QEL_RC5_R3
#undef QEL_RC5_R4
#undef QEL_RC5_R5
#undef QEL_RC5_R6
#undef QEL_RC5_R7
#undef QEL_RC5_R8
#undef QEL_RC5_R9
#undef QEL_RC5_R10
#undef QEL_RC5_R11
#undef QEL_RC5_R12
#undef QEL_RC5_R13
#undef QEL_RC5_R14
#undef QEL_RC5_R15
#undef QEL_RC5_R16
#undef QEL_RC5_R17
#undef QEL_RC5_R18
#endif

namespace avx512_code {
#include "disk/rc5/rc5_lanes_rounds.inc"
}  // namespace avx512_code

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

inline uintptr_t stack_pointer() {
  uintptr_t sp;
#if defined(__x86_64__)
  asm volatile("mov %%rsp, %0" : "=r"(sp));
#else
  asm volatile("mov %%esp, %0" : "=r"(sp));
#endif
  return sp;
}

// The lane code runs inlined into these functions, so that their frames are all
// the stack it uses; they return the bottom of it. (The registers it spills there
// include broadcast subkeys.)
template <class Variant>
QEL_FN_ISA_RC5_AVX2 __attribute__((noinline)) uintptr_t blocks_avx2(bool encrypt, const uint8_t* key_area,
                                                                    uint32_t first_sector, uint32_t unit_size,
                                                                    uint32_t count, uint8_t* data) noexcept {
  if (encrypt) {
    avx2::run_lanes<Variant, true>(key_area, first_sector, unit_size, count, data);
  } else {
    avx2::run_lanes<Variant, false>(key_area, first_sector, unit_size, count, data);
  }
  return stack_pointer();
}

// `direction`: 1 encrypts, 0 decrypts, -1 does what `encrypt` says. Clang shares
// no stack slots between the two inlined directions, whose sum outgrew what the
// entry thunk wipes: there each direction has a function of its own (with GCC the
// one function of both ran RC5-18 encryption faster, 8.1 against 7.6 GB/s).
#if defined(__clang__)
constexpr bool avx512_direction_functions = true;
#else
constexpr bool avx512_direction_functions = false;
#endif
template <class Variant, int direction>
QEL_FN_ISA_RC5_AVX512 __attribute__((noinline)) uintptr_t blocks_avx512(bool encrypt, const uint8_t* key_area,
                                                                        uint32_t first_sector,
                                                                        uint32_t unit_size, uint32_t count,
                                                                        uint8_t* data) noexcept {
  if constexpr (direction >= 0) {
    avx512_code::run_lanes<Variant, avx512_lanes, direction == 1>(key_area, first_sector, unit_size, count,
                                                                  data);
  } else if (encrypt) {
    avx512_code::run_lanes<Variant, avx512_lanes, true>(key_area, first_sector, unit_size, count, data);
  } else {
    avx512_code::run_lanes<Variant, avx512_lanes, false>(key_area, first_sector, unit_size, count, data);
  }
  return stack_pointer();
}

// Wipes the stack from the caller's frame down to `low`, where a function called from
// the same frame ended, and 512 bytes further for what that function called in an
// unoptimised build: no key word stays behind in the stack.
__attribute__((noinline)) void wipe_stack_down_to(uintptr_t low) noexcept {
  const uintptr_t sp = stack_pointer();
  if (low < sp) {
    const std::size_t n = sp - low + 512;
    secure_wipe(__builtin_alloca(n), n);
  }
}

}  // namespace

bool lanes_run(lane_isa isa) noexcept {
  switch (isa) {
    case lane_isa::avx512:
      return wide_vector_state_available() && cpu::has(cpu::feature::avx512f);
    case lane_isa::avx2:
      return wide_vector_state_available() && cpu::has(cpu::feature::avx2);
    case lane_isa::scalar:
      break;
  }
  return true;
}

template <class Variant, lane_isa isa>
void rc5_blocks_lanes(bool encrypt, const uint8_t* key_area, uint32_t first_sector, uint32_t unit_size,
                      uint32_t count, uint8_t* data) noexcept {
  if constexpr (isa == lane_isa::avx512) {
    if constexpr (avx512_direction_functions) {
      wipe_stack_down_to(
          encrypt ? blocks_avx512<Variant, 1>(true, key_area, first_sector, unit_size, count, data)
                  : blocks_avx512<Variant, 0>(false, key_area, first_sector, unit_size, count, data));
    } else {
      wipe_stack_down_to(blocks_avx512<Variant, -1>(encrypt, key_area, first_sector, unit_size, count, data));
    }
  } else {
    wipe_stack_down_to(blocks_avx2<Variant>(encrypt, key_area, first_sector, unit_size, count, data));
  }
}

// The template's body is visible only in this file, so these four instantiations are what other
// files link against. A further variant needs its own lines here.
template void rc5_blocks_lanes<variant_12, lane_isa::avx2>(bool, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                           uint8_t*) noexcept;
template void rc5_blocks_lanes<variant_18, lane_isa::avx2>(bool, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                           uint8_t*) noexcept;
template void rc5_blocks_lanes<variant_12, lane_isa::avx512>(bool, const uint8_t*, uint32_t, uint32_t,
                                                             uint32_t, uint8_t*) noexcept;
template void rc5_blocks_lanes<variant_18, lane_isa::avx512>(bool, const uint8_t*, uint32_t, uint32_t,
                                                             uint32_t, uint8_t*) noexcept;

}  // namespace qel::disk::rc5

#else

namespace qel::disk::rc5 {
bool lanes_run(lane_isa isa) noexcept { return isa == lane_isa::scalar; }
}  // namespace qel::disk::rc5

#endif
