// The 256-bit VAES building blocks of the AES-256-CBC and ZVAES-256-CBC sector
// transforms (VEX encodings throughout, so no legacy-SSE code runs between them).
// Each YMM register holds two blocks: for encryption the blocks of two sector chains
// (up to twenty-four chains in twelve registers on x86-64, fourteen in seven on
// i686, the steps in inline assembly), for decryption two consecutive blocks of one
// unit (sixteen blocks at a time). The round keys are copied once per call into
// 32-byte broadcast form on the stack, where the round instructions read them, and
// wiped on return. Everything here is inlined into functions compiled with
// QEL_FN_ISA_AES_VAES_AVX2.
#ifndef QEL_DISK_AES_VAES_BLOCKS_H
#define QEL_DISK_AES_VAES_BLOCKS_H

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "core/cpu_features.h"
#include "core/isa_target.h"
#include "core/secure_wipe.h"
#include "disk/aes/key_context.h"
#include "disk/constants.h"
#include "disk/sector_units.h"

#define QEL_VAES QEL_FN_ISA_AES_VAES_AVX2 QEL_ALWAYS_INLINE

namespace qel::disk::vaes256 {

using aes_key_context::decrypt_keys_offset;
using aes_key_context::rounds;
#if defined(__x86_64__)
inline constexpr uint32_t max_pairs = 12;  // twenty-four chains, at most (see max_pairs_here)
#else
inline constexpr uint32_t max_pairs = 7;  // YMM0 to YMM6; YMM7 is the temporary of the steps
#endif

QEL_VAES __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
QEL_VAES void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
QEL_VAES __m256i load2(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
QEL_VAES void store2(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// Two blocks from two places: lo in lane 0, hi in lane 1.
QEL_VAES __m256i load_pair(const uint8_t* lo, const uint8_t* hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load(lo)), load(hi), 1);
}

class schedule {
 public:
  QEL_FN_ISA_AES_VAES_AVX2 explicit schedule(const uint8_t* keys) {
    for (int r = 0; r <= rounds; ++r) {
      keys_[r] = _mm256_broadcastsi128_si256(load(keys + 16 * r));
    }
  }
  ~schedule() { secure_wipe(keys_, sizeof keys_); }
  schedule(const schedule&) = delete;
  schedule& operator=(const schedule&) = delete;
  QEL_VAES __m256i operator[](int r) const { return keys_[r]; }
  QEL_VAES __m128i key128(int r) const { return _mm256_castsi256_si128(keys_[r]); }
  const __m256i* keys() const { return keys_; }

 private:
  __m256i keys_[rounds + 1];
};

QEL_VAES __m128i encrypt1(const schedule& ek, __m128i b) {
  b = _mm_xor_si128(b, ek.key128(0));
  for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, ek.key128(r));
  return _mm_aesenclast_si128(b, ek.key128(rounds));
}
QEL_VAES __m128i decrypt1(const schedule& dk, __m128i b) {
  b = _mm_xor_si128(b, dk.key128(0));
  for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, dk.key128(r));
  return _mm_aesdeclast_si128(b, dk.key128(rounds));
}

// SP 800-38A, 6.3, s = 8 (see the AES-NI transforms).
QEL_VAES __m128i cfb8(const schedule& ek, __m128i shift, uint8_t* data, std::size_t n, bool encrypt) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t in = data[i];
    const uint8_t out = in ^ static_cast<uint8_t>(_mm_cvtsi128_si32(encrypt1(ek, shift)));
    data[i] = out;
    shift = _mm_or_si128(_mm_srli_si128(shift, 1), _mm_slli_si128(_mm_cvtsi32_si128(encrypt ? out : in), 15));
  }
  return shift;
}

QEL_VAES __m128i cbc_encrypt_chain(const schedule& ek, __m128i v, uint8_t* data, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, data += 16) {
    v = encrypt1(ek, _mm_xor_si128(load(data), v));
    store(data, v);
  }
  return v;
}

// W pairs (2W consecutive blocks) of one chain decrypted side by side, stored from
// the last to the first so that each reads its predecessor before it is overwritten.
template <uint32_t W>
QEL_VAES __m128i decrypt_pairs(const schedule& dk, __m128i v, uint8_t* data) {
  __m256i p[W];
#pragma GCC unroll 8
  for (uint32_t j = 0; j < W; ++j) p[j] = _mm256_xor_si256(load2(data + 32 * j), dk[0]);
#pragma GCC unroll 13
  for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
    for (uint32_t j = 0; j < W; ++j) p[j] = _mm256_aesdec_epi128(p[j], dk[r]);
  }
  const __m128i next = load(data + 32 * W - 16);
#pragma GCC unroll 8
  for (uint32_t j = W - 1; j > 0; --j) {
    store2(data + 32 * j,
           _mm256_xor_si256(_mm256_aesdeclast_epi128(p[j], dk[rounds]), load2(data + 32 * j - 16)));
  }
  const __m256i prev0 = _mm256_inserti128_si256(_mm256_castsi128_si256(v), load(data), 1);
  store2(data, _mm256_xor_si256(_mm256_aesdeclast_epi128(p[0], dk[rounds]), prev0));
  return next;
}

QEL_VAES __m128i cbc_decrypt_chain(const schedule& dk, __m128i v, uint8_t* data, std::size_t blocks) {
  std::size_t i = 0;
  for (; i + 16 <= blocks; i += 16, data += 256) v = decrypt_pairs<8>(dk, v, data);
  if (i + 8 <= blocks) {
    v = decrypt_pairs<4>(dk, v, data);
    i += 8;
    data += 128;
  }
  for (; i + 2 <= blocks; i += 2, data += 32) v = decrypt_pairs<1>(dk, v, data);
  for (; i < blocks; ++i, data += 16) {
    const __m128i c = load(data);
    store(data, _mm_xor_si128(decrypt1(dk, c), v));
    v = c;
  }
  return v;
}

QEL_VAES void unit(bool encrypt, const schedule& ek, const schedule& dk, __m128i iv, uint8_t* data,
                   uint32_t length) {
  const uint32_t full = length & ~15u;
  __m128i v = encrypt1(ek, iv);
  v = encrypt ? cbc_encrypt_chain(ek, v, data, full / 16) : cbc_decrypt_chain(dk, v, data, full / 16);
  cfb8(ek, v, data + full, length - full, encrypt);
}

// ZVAES-256-CBC's byte feedback for a partial last block (see zvaes_cipher.h):
// R = E(R ^ iv) per byte, the byte masked with R[15], the ciphertext byte shifted in
// at R[0].
QEL_VAES void feedback_tail(const schedule& ek, __m128i iv, uint8_t* data, uint32_t n, bool encrypt) {
  __m128i r = load(tail_seed);
  for (uint32_t i = 0; i < n; ++i) {
    r = encrypt1(ek, _mm_xor_si128(r, iv));
    const uint8_t in = data[i];
    const uint8_t out = static_cast<uint8_t>(in ^ _mm_cvtsi128_si32(_mm_srli_si128(r, 15)));
    data[i] = out;
    r = _mm_or_si128(_mm_slli_si128(r, 1), _mm_cvtsi32_si128(encrypt ? out : in));
  }
}

template <uint32_t P>
QEL_VAES void middle_rounds(const schedule& ek, __m256i* v) {
#pragma GCC unroll 13
  for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 16
    for (uint32_t p = 0; p < P; ++p) v[p] = _mm256_aesenc_epi128(v[p], ek[r]);
  }
}

// The chains of encrypt_batch in lockstep, register p's two in YMMp (P at most 12):
// steps t0 to t1 - 1, register p at block t - Stagger * p of its units at step t.
// Each step closes every chain's block with AESENCLAST k14 into C (YMM14); the
// first F registers are at their last block there (t1 = t0 + 1 then), every other
// goes on with C ^ Q, Q its next plaintext pair whitened with k0. One XOR more on
// the chain than the AES-NI code's AESENCLAST with k14 ^ Q, one XOR fewer per
// block; with twelve registers the AES unit's throughput, not the chain, is the
// bound. While the middle rounds run (key in YMM15), round r + 1 first fetches
// register r's Q (through YMM12) into `folds` (P entries of scratch), so that no
// chain waits for a load. Written out in assembly so that no chain leaves its
// register (compiled, the twelve chains were spilled to the stack at every step).
#if defined(__x86_64__)
#define QEL_VAES_EACH_REGISTER ".irp p,0,1,2,3,4,5,6,7,8,9,10,11\n.if \\p < %c[np]\n"
#define QEL_VAES_END_EACH ".endif\n.endr\n"
template <uint32_t P, uint32_t Stagger, uint32_t F>
QEL_VAES void steps(const schedule& ek, __m256i* v, uint8_t* const* at, uint32_t t0, uint32_t t1,
                    __m256i* folds) {
  static_assert(P >= 1 && P <= 12 && F <= P, "YMM12 to YMM15 are the temporaries");
  std::size_t off = 16 * static_cast<std::size_t>(t0);
  const std::size_t end = 16 * static_cast<std::size_t>(t1);
  const uint8_t* lo;
  const uint8_t* hi;
  __asm__ volatile(QEL_VAES_EACH_REGISTER
                   "vmovdqu 32*\\p(%[v]), %%ymm\\p\n" QEL_VAES_END_EACH
                   "1:\n"
                   ".irp r,1,2,3,4,5,6,7,8,9,10,11,12,13\n"
                   "vmovdqa 32*\\r(%[k]), %%ymm15\n"
                   ".if \\r <= %c[np]\n"
                   ".if \\r > %c[nf]\n"
                   "mov 16*\\r-16(%[at]), %[lo]\n"
                   "mov 16*\\r-8(%[at]), %[hi]\n"
                   "vmovdqu 16+%c[stagger]-\\r*%c[stagger](%[lo],%[off]), %%xmm12\n"
                   "vinserti128 $1, 16+%c[stagger]-\\r*%c[stagger](%[hi],%[off]), %%ymm12, %%ymm12\n"
                   "vpxor (%[k]), %%ymm12, %%ymm12\n"
                   "vmovdqa %%ymm12, 32*\\r-32(%[folds])\n"
                   ".endif\n"
                   ".endif\n" QEL_VAES_EACH_REGISTER "vaesenc %%ymm15, %%ymm\\p, %%ymm\\p\n" QEL_VAES_END_EACH
                   ".endr\n"
                   "vmovdqa 32*14(%[k]), %%ymm13\n" QEL_VAES_EACH_REGISTER
                   "vaesenclast %%ymm13, %%ymm\\p, %%ymm14\n"
                   ".if \\p >= %c[nf]\n"
                   "vpxor 32*\\p(%[folds]), %%ymm14, %%ymm\\p\n"
                   ".endif\n"
                   "mov 16*\\p(%[at]), %[lo]\n"
                   "mov 16*\\p+8(%[at]), %[hi]\n"
                   "vmovdqu %%xmm14, -\\p*%c[stagger](%[lo],%[off])\n"
                   "vextracti128 $1, %%ymm14, -\\p*%c[stagger](%[hi],%[off])\n" QEL_VAES_END_EACH
                   "add $16, %[off]\n"
                   "cmp %[end], %[off]\n"
                   "jb 1b\n" QEL_VAES_EACH_REGISTER "vmovdqu %%ymm\\p, 32*\\p(%[v])\n" QEL_VAES_END_EACH
                   : [off] "+r"(off), [lo] "=&r"(lo), [hi] "=&r"(hi)
                   : [v] "r"(v), [k] "r"(ek.keys()), [at] "r"(at), [folds] "r"(folds), [end] "r"(end),
                     [np] "i"(P), [nf] "i"(F), [stagger] "i"(16 * Stagger)
                   : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                     "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}
#else
// The i686 form: eight YMM registers, so register p's two chains in YMMp (P at most
// 7) and YMM7 the one temporary; every round key is a 256-bit memory operand (one
// load per two blocks, where the AES-NI code's eight chains load one per block and
// hit the load ports' limit). At each block boundary AESENCLAST k14 puts register
// p's C into YMM7; register p, free then, takes its next plaintext pair, k0 and C
// (one XOR on the chain), and C is stored from YMM7. Five integer registers: the
// pointers and the step bound come from memory.
#define QEL_VAES_EACH_REGISTER ".irp p,0,1,2,3,4,5,6\n.if \\p < %c[np]\n"
#define QEL_VAES_END_EACH ".endif\n.endr\n"
template <uint32_t P, uint32_t Stagger, uint32_t F>
QEL_VAES void steps(const schedule& ek, __m256i* v, uint8_t* const* at, uint32_t t0, uint32_t t1, __m256i*) {
  static_assert(P >= 1 && P <= 7 && F <= P, "YMM7 is the temporary");
  uint32_t off = 16 * t0;
  const uint32_t end = 16 * t1;
  const uint8_t* lo;
  const uint8_t* hi;
  __asm__ volatile(
      "mov %[vp], %[lo]\n" QEL_VAES_EACH_REGISTER "vmovdqu 32*\\p(%[lo]), %%ymm\\p\n" QEL_VAES_END_EACH
      "1:\n"
      ".irp r,1,2,3,4,5,6,7,8,9,10,11,12,13\n" QEL_VAES_EACH_REGISTER
      "vaesenc 32*\\r(%[k]), %%ymm\\p, %%ymm\\p\n" QEL_VAES_END_EACH ".endr\n" QEL_VAES_EACH_REGISTER
      "vaesenclast 32*14(%[k]), %%ymm\\p, %%ymm7\n"
      "mov 8*\\p(%[at]), %[lo]\n"
      "mov 8*\\p+4(%[at]), %[hi]\n"
      ".if \\p >= %c[nf]\n"
      "vmovdqu 16-\\p*%c[stagger](%[lo],%[off]), %%xmm\\p\n"
      "vinserti128 $1, 16-\\p*%c[stagger](%[hi],%[off]), %%ymm\\p, %%ymm\\p\n"
      "vpxor (%[k]), %%ymm\\p, %%ymm\\p\n"
      "vpxor %%ymm7, %%ymm\\p, %%ymm\\p\n"
      ".endif\n"
      "vmovdqu %%xmm7, -\\p*%c[stagger](%[lo],%[off])\n"
      "vextracti128 $1, %%ymm7, -\\p*%c[stagger](%[hi],%[off])\n" QEL_VAES_END_EACH
      "add $16, %[off]\n"
      "cmp %[end], %[off]\n"
      "jb 1b\n"
      "mov %[vp], %[lo]\n" QEL_VAES_EACH_REGISTER "vmovdqu %%ymm\\p, 32*\\p(%[lo])\n" QEL_VAES_END_EACH
      : [off] "+r"(off), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : [vp] "m"(v), [k] "r"(ek.keys()), [at] "r"(at), [end] "m"(end), [np] "i"(P), [nf] "i"(F),
        [stagger] "i"(16 * Stagger)
      : "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}
#endif
#undef QEL_VAES_EACH_REGISTER
#undef QEL_VAES_END_EACH

// steps for the last np of the registers, the first of them at its last block when
// F is 1 (t0, t1 are the steps of the first of them).
template <uint32_t Stagger, uint32_t F>
QEL_VAES void steps_of(uint32_t np, const schedule& ek, __m256i* v, uint8_t* const* at, uint32_t t0,
                       uint32_t t1, __m256i* folds) {
  switch (np) {
#if defined(__x86_64__)
    case 12:
      steps<12, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
    case 11:
      steps<11, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
    case 10:
      steps<10, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
    case 9:
      steps<9, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
    case 8:
      steps<8, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
#endif
    case 7:
      steps<7, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
    case 6:
      steps<6, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
    case 5:
      steps<5, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
    case 4:
      steps<4, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
    case 3:
      steps<3, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
    case 2:
      steps<2, Stagger, F>(ek, v, at, t0, t1, folds);
      break;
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
QEL_VAES void chains(const schedule& ek, __m256i* v, uint8_t* const* at, uint32_t blocks, __m256i* folds) {
  if constexpr (Stagger == 0) {
    if (blocks > 1) steps<P, 0, 0>(ek, v, at, 0, blocks - 1, folds);
    steps<P, 0, P>(ek, v, at, blocks - 1, blocks, folds);
  } else {
    for (uint32_t k = 1; k < P; ++k)
      steps_of<Stagger, 0>(k, ek, v, at, Stagger * (k - 1), Stagger * k, folds);
    steps<P, Stagger, 0>(ek, v, at, Stagger * (P - 1), blocks - 1, folds);
    for (uint32_t p = 0; p < P; ++p) {
      const uint32_t t = blocks - 1;  // register p's last block, in its own steps
      steps_of<Stagger, 1>(P - p, ek, v + p, at + 2 * p, t, t + 1, folds);
      if (Stagger > 1 && p + 1 < P) {
        steps_of<Stagger, 0>(P - p - 1, ek, v + p + 1, at + 2 * (p + 1), t + 1 - Stagger, t, folds);
      }
    }
  }
}

// Encryption of n (1 to 2P) units from `data` on: unit 2p in lane 0 of register p,
// unit 2p + 1 in lane 1; for an odd n the last register's lane 1 repeats its lane 0
// (same unit, same IV, so it computes and stores the same bytes). First the IV blocks
// (E of each), then the chains, then each unit's CFB-8 tail from its last
// ciphertext block.
//
// Units 2 KiB apart or a multiple of that would put the same block of all the
// chains into one L1 set, more lines than it holds; register p then starts
// stagger_blocks * p blocks after the first.
constexpr uint32_t stagger_blocks = 2;

template <uint32_t P, bool Zvaes>
QEL_VAES void encrypt_batch(const schedule& ek, const __m128i* ivs, uint32_t n, uint8_t* data,
                            uint32_t unit_size, __m256i* folds) {
  uint8_t* at[2 * P];
  for (uint32_t j = 0; j < 2 * P; ++j) at[j] = data + units_bytes(j < n ? j : n - 1, unit_size);
  __m256i v[P];
#pragma GCC unroll 16
  for (uint32_t p = 0; p < P; ++p) {
    const __m128i hi = 2 * p + 1 < n ? ivs[2 * p + 1] : ivs[2 * p];
    v[p] = _mm256_xor_si256(_mm256_inserti128_si256(_mm256_castsi128_si256(ivs[2 * p]), hi, 1), ek[0]);
  }
  if constexpr (Zvaes) {
    // ZVAES-256-CBC chains from the IV block itself: undo the whitening.
#pragma GCC unroll 16
    for (uint32_t p = 0; p < P; ++p) v[p] = _mm256_xor_si256(v[p], ek[0]);
  } else {
    middle_rounds<P>(ek, v);
#pragma GCC unroll 16
    for (uint32_t p = 0; p < P; ++p) v[p] = _mm256_aesenclast_epi128(v[p], ek[rounds]);
  }
  const uint32_t blocks = unit_size / 16;
  if (blocks != 0) {
#pragma GCC unroll 16
    for (uint32_t p = 0; p < P; ++p) {
      v[p] = _mm256_xor_si256(_mm256_xor_si256(load_pair(at[2 * p], at[2 * p + 1]), ek[0]), v[p]);
    }
    if (unit_size % 2048 == 0 && blocks > stagger_blocks * (P - 1) + 1) {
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
        const __m128i last = blocks != 0 ? load(at[j] + 16 * static_cast<std::size_t>(blocks - 1))
                             : (j & 1)   ? _mm256_extracti128_si256(v[j / 2], 1)
                                         : _mm256_castsi256_si128(v[j / 2]);
        cfb8(ek, last, rest, tail, true);
      }
    }
  }
}

// Registers per batch: twelve (twenty-four chains) on AMD processors, whose VAES
// unit (two per cycle, four cycles latency) is exactly busy with sixteen chains
// only if nothing else delayed them, and the loads and folding XORs around each
// step do; eight (sixteen chains) elsewhere, where they already keep it busy. On
// i686 all seven that fit.
inline uint32_t max_pairs_here() noexcept {
#if !defined(__x86_64__)
  return max_pairs;
#else
  static const uint32_t pairs = [] {
    const cpu::cpuid_leaf& leaf0 = cpu::vendor_leaf();
    char vendor[12];  // EBX, EDX, ECX
    std::memcpy(vendor, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    return std::memcmp(vendor, "AuthenticAMD", sizeof vendor) == 0 ? max_pairs : 8u;
  }();
  return pairs;
#endif
}

// The units in batches of at most 2 * max_pairs_here(), of nearly equal size (64
// units at 24 chains: 22, 21, 21); a batch of n units takes ceil(n / 2) registers.
template <bool Zvaes>
QEL_VAES void encrypt_units(const schedule& ek, uint8_t* data, uint32_t unit_size, uint32_t count,
                            uint32_t first_sector, bool same_iv, __m128i iv) {
  __m128i ivs[2 * max_pairs];
  __m256i folds[max_pairs];  // the steps' Q, wiped at the end
  const uint32_t most = 2 * max_pairs_here();
  for (uint32_t done = 0; done < count;) {
    const uint32_t left = count - done;
    const uint32_t batches = (left + most - 1) / most;
    const uint32_t n = (left + batches - 1) / batches;
    for (uint32_t j = 0; j < n; ++j) {
      ivs[j] = same_iv ? iv : _mm_set1_epi32(static_cast<int>(first_sector + done + j));
    }
    uint8_t* batch = data + units_bytes(done, unit_size);
    switch ((n + 1) / 2) {
#if defined(__x86_64__)
      case 12:
        encrypt_batch<12, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
      case 11:
        encrypt_batch<11, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
      case 10:
        encrypt_batch<10, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
      case 9:
        encrypt_batch<9, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
      case 8:
        encrypt_batch<8, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
#endif
      case 7:
        encrypt_batch<7, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
      case 6:
        encrypt_batch<6, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
      case 5:
        encrypt_batch<5, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
      case 4:
        encrypt_batch<4, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
      case 3:
        encrypt_batch<3, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
      case 2:
        encrypt_batch<2, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
      default:
        encrypt_batch<1, Zvaes>(ek, ivs, n, batch, unit_size, folds);
        break;
    }
    done += n;
  }
  secure_wipe(folds, sizeof folds);
}

}  // namespace qel::disk::vaes256

#endif
