// The 512-bit VAES building blocks of the AES-256-CBC and ZVAES-256-CBC sector
// transforms (EVEX encodings, all 32 vector registers). Each ZMM register holds four
// blocks: for encryption the blocks of four sector chains (up to sixty-four chains in
// sixteen registers, the steps in inline assembly with the round keys held in
// registers), for decryption four consecutive blocks of one unit (thirty-two blocks
// at a time). The design is that of the 256-bit code (vaes_blocks.h) at twice the
// width; the round keys are broadcast from the key context into the registers that
// use them (no copy of them on the stack). Everything here is inlined into functions
// compiled with QEL_FN_ISA_AES_VAES_AVX512; x86-64 only.
#ifndef QEL_DISK_AES_VAES512_BLOCKS_H
#define QEL_DISK_AES_VAES512_BLOCKS_H

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "core/cpu_features.h"
#include "core/isa_target.h"
#include "core/secure_wipe.h"
#include "disk/aes/key_context.h"
#include "disk/constants.h"
#include "disk/sector_units.h"

#define QEL_V512 QEL_FN_ISA_AES_VAES_AVX512 QEL_ALWAYS_INLINE

namespace qel::disk::vaes512 {

using aes_key_context::decrypt_keys_offset;
using aes_key_context::rounds;
inline constexpr uint32_t max_regs = 16;  // sixty-four chains

QEL_V512 __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QEL_V512 void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
QEL_V512 __m512i load4(const uint8_t* p) { return _mm512_loadu_si512(p); }
QEL_V512 void store4(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
// Four blocks from four places, at[0] in lane 0.
QEL_V512 __m512i load_lanes(uint8_t* const* at) {
  __m512i v = _mm512_zextsi128_si512(load(at[0]));
  v = _mm512_inserti32x4(v, load(at[1]), 1);
  v = _mm512_inserti32x4(v, load(at[2]), 2);
  return _mm512_inserti32x4(v, load(at[3]), 3);
}

// The round keys of one direction, read from the key context where they are used
// (broadcast loads: no copy of them is made on the stack).
class schedule {
 public:
  explicit schedule(const uint8_t* keys) : keys_(keys) {}
  QEL_V512 __m512i operator[](int r) const {
    return _mm512_maskz_broadcast_i32x4(0xFFFF, load(keys_ + 16 * r));
  }
  QEL_V512 __m128i key128(int r) const { return load(keys_ + 16 * r); }
  const uint8_t* keys() const { return keys_; }

 private:
  const uint8_t* keys_;
};

QEL_V512 __m128i encrypt1(const schedule& ek, __m128i b) {
  b = _mm_xor_si128(b, ek.key128(0));
  for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, ek.key128(r));
  return _mm_aesenclast_si128(b, ek.key128(rounds));
}
QEL_V512 __m128i decrypt1(const schedule& dk, __m128i b) {
  b = _mm_xor_si128(b, dk.key128(0));
  for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, dk.key128(r));
  return _mm_aesdeclast_si128(b, dk.key128(rounds));
}
// E of four blocks side by side.
template <uint32_t W>
QEL_V512 void encrypt4(const schedule& ek, __m512i* v) {
#pragma GCC unroll 4
  for (uint32_t j = 0; j < W; ++j) v[j] = _mm512_xor_si512(v[j], ek[0]);
#pragma GCC unroll 13
  for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 4
    for (uint32_t j = 0; j < W; ++j) v[j] = _mm512_aesenc_epi128(v[j], ek[r]);
  }
#pragma GCC unroll 4
  for (uint32_t j = 0; j < W; ++j) v[j] = _mm512_aesenclast_epi128(v[j], ek[rounds]);
}

// SP 800-38A, 6.3, s = 8 (see the AES-NI transforms).
QEL_V512 __m128i cfb8(const schedule& ek, __m128i shift, uint8_t* data, std::size_t n, bool encrypt) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t in = data[i];
    const uint8_t out = in ^ static_cast<uint8_t>(_mm_cvtsi128_si32(encrypt1(ek, shift)));
    data[i] = out;
    shift = _mm_or_si128(_mm_srli_si128(shift, 1), _mm_slli_si128(_mm_cvtsi32_si128(encrypt ? out : in), 15));
  }
  return shift;
}

QEL_V512 __m128i cbc_encrypt_chain(const schedule& ek, __m128i v, uint8_t* data, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, data += 16) {
    v = encrypt1(ek, _mm_xor_si128(load(data), v));
    store(data, v);
  }
  return v;
}

// W registers (4W consecutive blocks) of one chain decrypted side by side, stored
// from the last to the first so that each reads its predecessor before it is
// overwritten.
template <uint32_t W>
QEL_V512 __m128i decrypt_quads(const schedule& dk, __m128i v, uint8_t* data) {
  __m512i p[W];
#pragma GCC unroll 8
  for (uint32_t j = 0; j < W; ++j) p[j] = _mm512_xor_si512(load4(data + 64 * j), dk[0]);
#pragma GCC unroll 13
  for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
    for (uint32_t j = 0; j < W; ++j) p[j] = _mm512_aesdec_epi128(p[j], dk[r]);
  }
  const __m128i next = load(data + 64 * W - 16);
#pragma GCC unroll 8
  for (uint32_t j = W - 1; j > 0; --j) {
    store4(data + 64 * j,
           _mm512_xor_si512(_mm512_aesdeclast_epi128(p[j], dk[rounds]), load4(data + 64 * j - 16)));
  }
  // [v, C0, C1, C2]: the chaining value, then the first three blocks.
  const __m512i prev0 =
      _mm512_maskz_alignr_epi64(0xFF, load4(data), _mm512_maskz_broadcast_i32x4(0xFFFF, v), 6);
  store4(data, _mm512_xor_si512(_mm512_aesdeclast_epi128(p[0], dk[rounds]), prev0));
  return next;
}

QEL_V512 __m128i cbc_decrypt_chain(const schedule& dk, __m128i v, uint8_t* data, std::size_t blocks) {
  std::size_t i = 0;
  for (; i + 32 <= blocks; i += 32, data += 512) v = decrypt_quads<8>(dk, v, data);
  switch ((blocks - i) / 4) {
    case 7:
      v = decrypt_quads<7>(dk, v, data);
      break;
    case 6:
      v = decrypt_quads<6>(dk, v, data);
      break;
    case 5:
      v = decrypt_quads<5>(dk, v, data);
      break;
    case 4:
      v = decrypt_quads<4>(dk, v, data);
      break;
    case 3:
      v = decrypt_quads<3>(dk, v, data);
      break;
    case 2:
      v = decrypt_quads<2>(dk, v, data);
      break;
    case 1:
      v = decrypt_quads<1>(dk, v, data);
      break;
    default:
      break;
  }
  const std::size_t quads = (blocks - i) / 4;
  i += 4 * quads;
  data += 64 * quads;
  for (; i < blocks; ++i, data += 16) {
    const __m128i c = load(data);
    store(data, _mm_xor_si128(decrypt1(dk, c), v));
    v = c;
  }
  return v;
}

QEL_V512 void unit(bool encrypt, const schedule& ek, const schedule& dk, __m128i iv, uint8_t* data,
                   uint32_t length) {
  const uint32_t full = length & ~15u;
  __m128i v = encrypt1(ek, iv);
  v = encrypt ? cbc_encrypt_chain(ek, v, data, full / 16) : cbc_decrypt_chain(dk, v, data, full / 16);
  cfb8(ek, v, data + full, length - full, encrypt);
}

// ZVAES-256-CBC's byte feedback for a partial last block (see zvaes_cipher.h):
// R = E(R ^ iv) per byte, the byte masked with R[15], the ciphertext byte shifted in
// at R[0].
QEL_V512 void feedback_tail(const schedule& ek, __m128i iv, uint8_t* data, uint32_t n, bool encrypt) {
  __m128i r = load(tail_seed);
  for (uint32_t i = 0; i < n; ++i) {
    r = encrypt1(ek, _mm_xor_si128(r, iv));
    const uint8_t in = data[i];
    const uint8_t out = static_cast<uint8_t>(in ^ _mm_cvtsi128_si32(_mm_srli_si128(r, 15)));
    data[i] = out;
    r = _mm_or_si128(_mm_slli_si128(r, 1), _mm_cvtsi32_si128(encrypt ? out : in));
  }
}

// Decryption of `count` units: the chaining values (E of the IV blocks, or for
// ZVAES-256-CBC the IV blocks themselves) of sixteen units at a time in four
// registers, then unit by unit.
template <bool Zvaes>
QEL_V512 void decrypt_units(const schedule& ek, const schedule& dk, uint8_t* data, uint32_t unit_size,
                            uint32_t count, uint32_t first_sector, bool same_iv, __m128i iv) {
  const uint32_t full = unit_size & ~15u;
  if (same_iv) {
    const __m128i chaining = Zvaes ? iv : encrypt1(ek, iv);
    for (uint32_t k = 0; k < count; ++k) {
      uint8_t* at = data + units_bytes(k, unit_size);
      const __m128i v = cbc_decrypt_chain(dk, chaining, at, full / 16);
      if constexpr (Zvaes) {
        feedback_tail(ek, iv, at + full, unit_size - full, false);
      } else {
        cfb8(ek, v, at + full, unit_size - full, false);
      }
    }
    return;
  }
  alignas(64) __m128i ivs[16];
  alignas(64) __m128i chaining[16];
  for (uint32_t first = 0; first < count; first += 16) {
    for (uint32_t j = 0; j < 16; ++j) ivs[j] = _mm_set1_epi32(static_cast<int>(first_sector + first + j));
    if constexpr (Zvaes) {
      std::memcpy(chaining, ivs, sizeof ivs);
    } else {
      __m512i v[4];
      for (uint32_t j = 0; j < 4; ++j) v[j] = _mm512_load_si512(&ivs[4 * j]);
      switch ((count - first + 3) / 4) {  // only the registers with units
        case 1:
          encrypt4<1>(ek, v);
          break;
        case 2:
          encrypt4<2>(ek, v);
          break;
        case 3:
          encrypt4<3>(ek, v);
          break;
        default:
          encrypt4<4>(ek, v);
          break;
      }
      for (uint32_t j = 0; j < 4; ++j) _mm512_store_si512(&chaining[4 * j], v[j]);
      secure_wipe(v, sizeof v);
    }
    const uint32_t n = count - first < 16 ? count - first : 16;
    for (uint32_t j = 0; j < n; ++j) {
      uint8_t* at = data + units_bytes(first + j, unit_size);
      const __m128i v = cbc_decrypt_chain(dk, chaining[j], at, full / 16);
      if constexpr (Zvaes) {
        feedback_tail(ek, ivs[j], at + full, unit_size - full, false);
      } else {
        cfb8(ek, v, at + full, unit_size - full, false);
      }
    }
  }
}

// The chains of encrypt_batch in lockstep, register p's four in ZMMp (P at most 16),
// the round keys in ZMM16 to ZMM30, ZMM31 the one temporary: steps t0 to t1 - 1,
// register p at block t - Stagger * p of its units at step t. Each step closes
// every chain's block with AESENCLAST k14 into C; the first F registers are at their
// last block there (t1 = t0 + 1 then), every other goes on with C ^ Q, Q its next
// plaintext block of each chain whitened with k0. While the middle rounds run,
// round r fetches the Q of registers r - 1 and r + 12 into `folds` (P entries of
// scratch), so that no chain waits for a load. Written out in assembly so that no
// chain leaves its register.
#define QEL_V512_EACH_REGISTER ".irp p,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n.if \\p < %c[np]\n"
#define QEL_V512_END_EACH ".endif\n.endr\n"
// Q of register e (an expression of \kr) into folds[e]: lane j from at[4e + j].
#define QEL_V512_FETCH(e)                          \
  ".if " e " < %c[np]\n.if " e                     \
  " >= %c[nf]\n"                                   \
  "mov 32*(" e                                     \
  ")(%[at]), %[q]\n"                               \
  "vmovdqu64 16-(" e                               \
  ")*%c[stagger](%[q],%[off]), %%xmm31\n"          \
  "mov 32*(" e                                     \
  ")+8(%[at]), %[q]\n"                             \
  "vinserti32x4 $1, 16-(" e                        \
  ")*%c[stagger](%[q],%[off]), %%zmm31, %%zmm31\n" \
  "mov 32*(" e                                     \
  ")+16(%[at]), %[q]\n"                            \
  "vinserti32x4 $2, 16-(" e                        \
  ")*%c[stagger](%[q],%[off]), %%zmm31, %%zmm31\n" \
  "mov 32*(" e                                     \
  ")+24(%[at]), %[q]\n"                            \
  "vinserti32x4 $3, 16-(" e                        \
  ")*%c[stagger](%[q],%[off]), %%zmm31, %%zmm31\n" \
  "vpxorq %%zmm16, %%zmm31, %%zmm31\n"             \
  "vmovdqa64 %%zmm31, 64*(" e                      \
  ")(%[folds])\n"                                  \
  ".endif\n.endif\n"
template <uint32_t P, uint32_t Stagger, uint32_t F>
QEL_V512 void steps(const schedule& ek, __m512i* v, uint8_t* const* at, uint32_t t0, uint32_t t1,
                    __m512i* folds) {
  static_assert(P >= 1 && P <= 16 && F <= P, "ZMM16 to ZMM31 hold the keys and the temporary");
  std::size_t off = 16 * static_cast<std::size_t>(t0);
  const std::size_t end = 16 * static_cast<std::size_t>(t1);
  const uint8_t* q;
  __asm__ volatile(
      QEL_V512_EACH_REGISTER "vmovdqu64 64*\\p(%[v]), %%zmm\\p\n" QEL_V512_END_EACH
                             ".irp kr,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30\n"
                             "vbroadcasti32x4 16*\\kr-16*16(%[k]), %%zmm\\kr\n"
                             ".endr\n"
                             "1:\n"
                             ".irp kr,17,18,19,20,21,22,23,24,25,26,27,28,29\n" QEL_V512_FETCH("\\kr-17")
                                 QEL_V512_FETCH("\\kr-4") QEL_V512_EACH_REGISTER
      "vaesenc %%zmm\\kr, %%zmm\\p, %%zmm\\p\n" QEL_V512_END_EACH ".endr\n" QEL_V512_EACH_REGISTER
      "vaesenclast %%zmm30, %%zmm\\p, %%zmm31\n"
      ".if \\p >= %c[nf]\n"
      "vpxorq 64*\\p(%[folds]), %%zmm31, %%zmm\\p\n"
      ".endif\n"
      "mov 32*\\p(%[at]), %[q]\n"
      "vmovdqu64 %%xmm31, -\\p*%c[stagger](%[q],%[off])\n"
      "mov 32*\\p+8(%[at]), %[q]\n"
      "vextracti32x4 $1, %%zmm31, -\\p*%c[stagger](%[q],%[off])\n"
      "mov 32*\\p+16(%[at]), %[q]\n"
      "vextracti32x4 $2, %%zmm31, -\\p*%c[stagger](%[q],%[off])\n"
      "mov 32*\\p+24(%[at]), %[q]\n"
      "vextracti32x4 $3, %%zmm31, -\\p*%c[stagger](%[q],%[off])\n" QEL_V512_END_EACH
      "add $16, %[off]\n"
      "cmp %[end], %[off]\n"
      "jb 1b\n" QEL_V512_EACH_REGISTER "vmovdqu64 %%zmm\\p, 64*\\p(%[v])\n" QEL_V512_END_EACH
      : [off] "+r"(off), [q] "=&r"(q)
      : [v] "r"(v), [k] "r"(ek.keys()), [at] "r"(at), [folds] "r"(folds), [end] "r"(end), [np] "i"(P),
        [nf] "i"(F), [stagger] "i"(16 * Stagger)
      : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
        "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20",
        "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}
#undef QEL_V512_EACH_REGISTER
#undef QEL_V512_END_EACH
#undef QEL_V512_FETCH

// steps for the last np of the registers, the first of them at its last block when
// F is 1 (t0, t1 are the steps of the first of them).
template <uint32_t Stagger, uint32_t F>
QEL_V512 void steps_of(uint32_t np, const schedule& ek, __m512i* v, uint8_t* const* at, uint32_t t0,
                       uint32_t t1, __m512i* folds) {
  switch (np) {
#define QEL_V512_CASE(n)                            \
  case n:                                           \
    steps<n, Stagger, F>(ek, v, at, t0, t1, folds); \
    break;
    QEL_V512_CASE(16)
    QEL_V512_CASE(15)
    QEL_V512_CASE(14)
    QEL_V512_CASE(13)
    QEL_V512_CASE(12)
    QEL_V512_CASE(11)
    QEL_V512_CASE(10)
    QEL_V512_CASE(9)
    QEL_V512_CASE(8)
    QEL_V512_CASE(7)
    QEL_V512_CASE(6)
    QEL_V512_CASE(5)
    QEL_V512_CASE(4)
    QEL_V512_CASE(3)
    QEL_V512_CASE(2)
#undef QEL_V512_CASE
    default:
      steps<1, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
  }
}

// The CBC chains of encrypt_batch from their whitened first blocks v[p] over
// `blocks` blocks, register p starting Stagger * p steps after the first (Stagger
// nonzero needs blocks > Stagger * (P - 1) + 1). Until the last register has
// started only the registers started run; from the first one's last block on only
// those not finished.
template <uint32_t P, uint32_t Stagger>
QEL_V512 void chains(const schedule& ek, __m512i* v, uint8_t* const* at, uint32_t blocks, __m512i* folds) {
  if constexpr (Stagger == 0) {
    if (blocks > 1) steps<P, 0, 0>(ek, v, at, 0, blocks - 1, folds);
    steps<P, 0, P>(ek, v, at, blocks - 1, blocks, folds);
  } else {
    for (uint32_t k = 1; k < P; ++k)
      steps_of<Stagger, 0>(k, ek, v, at, Stagger * (k - 1), Stagger * k, folds);
    steps<P, Stagger, 0>(ek, v, at, Stagger * (P - 1), blocks - 1, folds);
    for (uint32_t p = 0; p < P; ++p) {
      const uint32_t t = blocks - 1;  // register p's last block, in its own steps
      steps_of<Stagger, 1>(P - p, ek, v + p, at + 4 * p, t, t + 1, folds);
      if (Stagger > 1 && p + 1 < P) {
        steps_of<Stagger, 0>(P - p - 1, ek, v + p + 1, at + 4 * (p + 1), t + 1 - Stagger, t, folds);
      }
    }
  }
}

// Units a multiple of 1 KiB apart put the same block of sixteen or more of the
// chains into one L1 set (the set index repeats every 4 KiB), more lines than it
// holds (unstaggered, 64 chains ran at 1.5 GB/s on 4 KiB sectors, 2.6 on 2 KiB);
// register p then starts stagger_blocks * p blocks after the first, so that each
// register's chains keep to cache lines, and sets, of their own (two blocks apart
// ran at half speed with 32 chains).
inline constexpr uint32_t stagger_blocks = 4;

// Encryption of n (1 to 4P) units from `data` on: unit 4p + j in lane j of register
// p; lanes past the last unit repeat it (same unit, same IV, so they compute and
// store the same bytes). ivs holds 4P IV blocks (the caller repeats the last). First
// the IV blocks (E of each), then the chains, then each unit's CFB-8 tail from its
// last ciphertext block.
template <uint32_t P, bool Zvaes>
QEL_V512 void encrypt_batch(const schedule& ek, const __m128i* ivs, uint32_t n, uint8_t* data,
                            uint32_t unit_size, __m512i* v, __m512i* folds) {
  uint8_t* at[4 * P];
  for (uint32_t j = 0; j < 4 * P; ++j) at[j] = data + units_bytes(j < n ? j : n - 1, unit_size);
#pragma GCC unroll 16
  for (uint32_t p = 0; p < P; ++p) v[p] = _mm512_loadu_si512(&ivs[4 * p]);
  if constexpr (!Zvaes) {
#pragma GCC unroll 16
    for (uint32_t p = 0; p < P; ++p) v[p] = _mm512_xor_si512(v[p], ek[0]);
#pragma GCC unroll 13
    for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 16
      for (uint32_t p = 0; p < P; ++p) v[p] = _mm512_aesenc_epi128(v[p], ek[r]);
    }
#pragma GCC unroll 16
    for (uint32_t p = 0; p < P; ++p) v[p] = _mm512_aesenclast_epi128(v[p], ek[rounds]);
  }
  const uint32_t blocks = unit_size / 16;
  if (blocks != 0) {
#pragma GCC unroll 16
    for (uint32_t p = 0; p < P; ++p) {
      v[p] = _mm512_xor_si512(_mm512_xor_si512(load_lanes(at + 4 * p), ek[0]), v[p]);
    }
    if (unit_size % 1024 == 0 && blocks > stagger_blocks * (P - 1) + 1) {
      chains<P, stagger_blocks>(ek, v, at, blocks, folds);
    } else {
      chains<P, 0>(ek, v, at, blocks, folds);
    }
  }
  const uint32_t tail = unit_size - 16 * blocks;
  if (tail != 0) {
    for (uint32_t j = 0; j < n; ++j) {
      uint8_t* rest = at[j] + 16 * static_cast<std::size_t>(blocks);
      if constexpr (Zvaes) {
        feedback_tail(ek, ivs[j], rest, tail, true);
      } else {
        alignas(64) __m128i lanes[4];
        _mm512_store_si512(lanes, v[j / 4]);
        const __m128i last =
            blocks != 0 ? load(at[j] + 16 * static_cast<std::size_t>(blocks - 1)) : lanes[j % 4];
        secure_wipe(lanes, sizeof lanes);
        cfb8(ek, last, rest, tail, true);
      }
    }
  }
}

// The units in batches of at most 4 * max_regs, of nearly equal size (256 units:
// four of 64; 100 units: two of 50); a batch of n units takes ceil(n / 4) registers.
template <bool Zvaes>
QEL_V512 void encrypt_units(const schedule& ek, uint8_t* data, uint32_t unit_size, uint32_t count,
                            uint32_t first_sector, bool same_iv, __m128i iv) {
  alignas(64) __m128i ivs[4 * max_regs];
  __m512i v[max_regs];      // the chains between the steps, wiped at the end
  __m512i folds[max_regs];  // the steps' Q, likewise
  constexpr uint32_t most = 4 * max_regs;
  for (uint32_t done = 0; done < count;) {
    const uint32_t left = count - done;
    const uint32_t batches = (left + most - 1) / most;
    const uint32_t n = (left + batches - 1) / batches;
    for (uint32_t j = 0; j < 4 * max_regs; ++j) {
      ivs[j] = same_iv ? iv : _mm_set1_epi32(static_cast<int>(first_sector + done + (j < n ? j : n - 1)));
    }
    uint8_t* batch = data + units_bytes(done, unit_size);
    switch ((n + 3) / 4) {
#define QEL_V512_CASE(r)                                             \
  case r:                                                            \
    encrypt_batch<r, Zvaes>(ek, ivs, n, batch, unit_size, v, folds); \
    break;
      QEL_V512_CASE(16)
      QEL_V512_CASE(15)
      QEL_V512_CASE(14)
      QEL_V512_CASE(13)
      QEL_V512_CASE(12)
      QEL_V512_CASE(11)
      QEL_V512_CASE(10)
      QEL_V512_CASE(9)
      QEL_V512_CASE(8)
      QEL_V512_CASE(7)
      QEL_V512_CASE(6)
      QEL_V512_CASE(5)
      QEL_V512_CASE(4)
      QEL_V512_CASE(3)
      QEL_V512_CASE(2)
#undef QEL_V512_CASE
      default:
        encrypt_batch<1, Zvaes>(ek, ivs, n, batch, unit_size, v, folds);
        break;
    }
    done += n;
  }
  secure_wipe(v, sizeof v);
  secure_wipe(folds, sizeof folds);
}

}  // namespace qel::disk::vaes512

#endif
