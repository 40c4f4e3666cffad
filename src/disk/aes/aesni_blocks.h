// AES-256 building blocks on the AES instructions (legacy-SSE encodings), shared by
// the AES-256-CBC and ZVAES-256-CBC sector transforms. Everything here is inlined into
// functions compiled with QEL_FN_ISA_AESNI.
//
// How many blocks run in flight is a property of the processor's AES unit: a round
// instruction of latency L issued T per cycle needs L x T independent blocks to keep
// the unit busy (4 x 2 = 8 on current AMD and Intel cores, 4 x 1 = 4 on older Intel
// ones; more never hurts), so eight CBC encryption chains run side by side and
// decryption works on eight blocks at a time. The 32-bit build has only XMM0 to
// XMM7: it copies the round keys once per call into an aligned stack area (wiped on
// return); its encryption runs eight chains with every operand from memory where
// the blocks are 16-byte aligned (encrypt_chains8_aligned_i686), else seven chains
// and one key register (encrypt_chains7_i686); its decryption eight blocks with
// keys from memory.
#ifndef QEL_DISK_AES_AESNI_BLOCKS_H
#define QEL_DISK_AES_AESNI_BLOCKS_H

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/isa_target.h"
#include "core/secure_wipe.h"
#include "disk/aes/key_context.h"
#include "disk/sector_units.h"

namespace qel::disk::aesni {

using aes_key_context::decrypt_keys_offset;
using aes_key_context::rounds;

#if defined(__x86_64__)
inline constexpr uint32_t max_chains = 9;
#else
inline constexpr uint32_t max_chains = 8;
#endif
inline constexpr uint32_t decrypt_width = 8;

QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

#if defined(__x86_64__)
// Round keys read from the caller's (unaligned) context.
class key_schedule {
 public:
  explicit key_schedule(const uint8_t* keys) : keys_(keys) {}
  QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i operator[](int r) const { return load(keys_ + 16 * r); }
  // Hides from the optimiser that the keys stay the same from one loop iteration to
  // the next. Otherwise it hoists all 15 round-key loads out of the multi-block
  // loops, and 15 keys plus the blocks in flight exceed the 16 XMM registers: the
  // chaining values then spill to the stack, on the critical path. Reloading a key
  // per round costs a load-port slot, which is free here.
  key_schedule per_iteration() const {
    const uint8_t* keys = keys_;
    asm("" : "+r"(keys));
    return key_schedule(keys);
  }

 private:
  const uint8_t* keys_;
};
#else
// The stack frame of the i686 chain loops (encrypt_chains7_i686 and
// encrypt_chains8_i686 below): the round keys, aligned so that AESENC takes them as
// memory operands (legacy SSE needs 16-byte alignment there), and what the loops
// keep in memory. The assembly addresses the members by these offsets.
struct chains_frame {
  __m128i keys[rounds + 1];  // offset 0
  __m128i k0_k14;            // offset 240
  __m128i parked;            // offset 256: chain 7 after its thirteenth round
  __m128i key7;              // offset 272: chain 7's folded last-round key
  __m128i q7;                // offset 288: what chain 7's stored block still holds
  __m128i dummy;             // offset 304: fixed up before chain 7 stores anything
  uint32_t remaining;        // offset 320: blocks left, this one included
  __m128i* state;            // offset 324
  uint8_t* fix;              // offset 328: chain 7's block that still holds q7
};
static_assert(offsetof(chains_frame, k0_k14) == 240 && offsetof(chains_frame, parked) == 256 &&
                  offsetof(chains_frame, key7) == 272 && offsetof(chains_frame, q7) == 288 &&
                  offsetof(chains_frame, dummy) == 304 && offsetof(chains_frame, remaining) == 320 &&
                  offsetof(chains_frame, state) == 324 && offsetof(chains_frame, fix) == 328,
              "the offsets are written into the assembly below");

// Round keys copied once per call into that frame; the whole frame (keys, parked
// chain values, whitened plaintext) is wiped on return.
class key_schedule {
 public:
  QEL_FN_ISA_AESNI explicit key_schedule(const uint8_t* keys) {
    for (int r = 0; r <= rounds; ++r) {
      frame_.keys[r] = load(keys + 16 * r);
    }
    frame_.k0_k14 = _mm_xor_si128(frame_.keys[0], frame_.keys[rounds]);
  }
  ~key_schedule() { secure_wipe(&frame_, sizeof frame_); }
  key_schedule(const key_schedule&) = delete;
  key_schedule& operator=(const key_schedule&) = delete;
  QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i operator[](int r) const { return frame_.keys[r]; }
  const key_schedule& per_iteration() const { return *this; }
  chains_frame& frame() const { return frame_; }

 private:
  mutable chains_frame frame_;
};
#endif

QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i encrypt1(const key_schedule& ek, __m128i b) {
  b = _mm_xor_si128(b, ek[0]);
  for (int r = 1; r < rounds; ++r) {
    b = _mm_aesenc_si128(b, ek[r]);
  }
  return _mm_aesenclast_si128(b, ek[rounds]);
}

QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i decrypt1(const key_schedule& dk, __m128i b) {
  b = _mm_xor_si128(b, dk[0]);
  for (int r = 1; r < rounds; ++r) {
    b = _mm_aesdec_si128(b, dk[r]);
  }
  return _mm_aesdeclast_si128(b, dk[rounds]);
}

/// N blocks through the cipher side by side.
template <uint32_t N>
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void encrypt_n(const key_schedule& ek, __m128i* v) {
  __m128i k = ek[0];
#pragma GCC unroll 9
  for (uint32_t j = 0; j < N; ++j) {
    v[j] = _mm_xor_si128(v[j], k);
  }
#pragma GCC unroll 13
  for (int r = 1; r < rounds; ++r) {
    k = ek[r];
#pragma GCC unroll 9
    for (uint32_t j = 0; j < N; ++j) {
      v[j] = _mm_aesenc_si128(v[j], k);
    }
  }
  k = ek[rounds];
#pragma GCC unroll 9
  for (uint32_t j = 0; j < N; ++j) {
    v[j] = _mm_aesenclast_si128(v[j], k);
  }
}

/// CBC encryption (SP 800-38A, 6.2) of one chain of `blocks` blocks in place from
/// chaining value v; returns the last ciphertext block.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i cbc_encrypt_chain(const key_schedule& ek, __m128i v, uint8_t* data,
                                                             std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, data += 16) {
    v = encrypt1(ek, _mm_xor_si128(load(data), v));
    store(data, v);
  }
  return v;
}

// W blocks of one chain decrypted side by side. Their decryptions are independent;
// the final xor needs the previous ciphertext, so the stores go from the last block
// to the first and each reads its predecessor before that is overwritten.
template <uint32_t W>
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i cbc_decrypt_step(const key_schedule& dk, __m128i v,
                                                            uint8_t* data) {
  __m128i p[W];
  __m128i k = dk[0];
#pragma GCC unroll 8
  for (uint32_t j = 0; j < W; ++j) {
    p[j] = _mm_xor_si128(load(data + 16 * j), k);
  }
#pragma GCC unroll 13
  for (int r = 1; r < rounds; ++r) {
    k = dk[r];
#pragma GCC unroll 8
    for (uint32_t j = 0; j < W; ++j) {
      p[j] = _mm_aesdec_si128(p[j], k);
    }
  }
  k = dk[rounds];
  const __m128i next = load(data + 16 * (W - 1));
#pragma GCC unroll 8
  for (uint32_t j = W - 1; j > 0; --j) {
    store(data + 16 * j, _mm_xor_si128(_mm_aesdeclast_si128(p[j], k), load(data + 16 * (j - 1))));
  }
  store(data, _mm_xor_si128(_mm_aesdeclast_si128(p[0], k), v));
  return next;
}

/// CBC decryption of one chain in place from chaining value v, decrypt_width blocks
/// at a time, then four, then one; returns the last ciphertext block as it was read.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i cbc_decrypt_chain(const key_schedule& dk, __m128i v, uint8_t* data,
                                                             std::size_t blocks) {
  std::size_t i = 0;
  for (; i + decrypt_width <= blocks; i += decrypt_width, data += 16 * decrypt_width) {
    v = cbc_decrypt_step<decrypt_width>(dk.per_iteration(), v, data);
  }
  if (i + 4 <= blocks) {
    v = cbc_decrypt_step<4>(dk, v, data);
    i += 4;
    data += 64;
  }
  for (; i < blocks; ++i, data += 16) {
    const __m128i c = load(data);
    store(data, _mm_xor_si128(decrypt1(dk, c), v));
    v = c;
  }
  return v;
}

#if !defined(__x86_64__)
// Seven CBC chains in XMM0 to XMM6 and the round key in XMM7 (i686), in one assembly
// loop so that no compiler spill lands on a chain's critical path. Per block a chain
// waits only on its 14 rounds (the folded form of encrypt_chains below); XMM7
// doubles as the one temporary the fold needs: T = P(next) ^ k0 ^ k14,
// v = AESENCLAST(v, T) is the next block's whitened input, and T ^ k14 ^ v = C is
// stored. Measured on a Zen 3 with 4 KiB sectors: 5.4 GB/s, against 5.0 (and more
// variable from run to run) for the eight chains of encrypt_chains8_i686, which
// take the keys as memory operands and park one chain per block, and 3.6 to 4.8 for
// an eight-chain form that staged the next plaintext blocks through an aligned
// buffer (legacy SSE cannot xor an unaligned operand). Where the blocks are
// aligned, encrypt_chains8_aligned_i686 takes the plaintext as a memory operand
// and keeps all eight chains in registers: on a Zen 5 (4 KiB sectors) 0.89 x the
// 32-bit OpenSSL's ECB against 0.85 x for seven chains. Eight chains with every
// round key from memory run at the load ports' limit (about two 128-bit loads per
// cycle there), so any further load per block (a buffer of whitened plaintext, a
// pass that fixes stored blocks up) costs more than the eighth chain gains.
// clang-format off
#define QEL_AESNI_CH7_ROUND(k)       \
  "movdqa " #k "(%%ebx), %%xmm7\n\t" \
  "aesenc %%xmm7, %%xmm0\n\t"        \
  "aesenc %%xmm7, %%xmm1\n\t"        \
  "aesenc %%xmm7, %%xmm2\n\t"        \
  "aesenc %%xmm7, %%xmm3\n\t"        \
  "aesenc %%xmm7, %%xmm4\n\t"        \
  "aesenc %%xmm7, %%xmm5\n\t"        \
  "aesenc %%xmm7, %%xmm6\n\t"
#define QEL_AESNI_CH7_ROUNDS                                                                          \
  QEL_AESNI_CH7_ROUND(16) QEL_AESNI_CH7_ROUND(32) QEL_AESNI_CH7_ROUND(48) QEL_AESNI_CH7_ROUND(64)     \
  QEL_AESNI_CH7_ROUND(80) QEL_AESNI_CH7_ROUND(96) QEL_AESNI_CH7_ROUND(112) QEL_AESNI_CH7_ROUND(128)   \
  QEL_AESNI_CH7_ROUND(144) QEL_AESNI_CH7_ROUND(160) QEL_AESNI_CH7_ROUND(176) QEL_AESNI_CH7_ROUND(192) \
  QEL_AESNI_CH7_ROUND(208)
// Chain j's block at eax + j * edx (ecx = 3 * edx, esi = eax + edx).
#define QEL_AESNI_CH_A0 "(%%eax)"
#define QEL_AESNI_CH_A1 "(%%eax,%%edx)"
#define QEL_AESNI_CH_A2 "(%%eax,%%edx,2)"
#define QEL_AESNI_CH_A3 "(%%eax,%%ecx)"
#define QEL_AESNI_CH_A4 "(%%eax,%%edx,4)"
#define QEL_AESNI_CH_A5 "(%%esi,%%edx,4)"
#define QEL_AESNI_CH_A6 "(%%eax,%%ecx,2)"
#define QEL_AESNI_CH_A7 "(%%esi,%%ecx,2)"
#define QEL_AESNI_CH7_NEXT(j, a)       \
  "movdqu 16" a ", %%xmm7\n\t"         \
  "pxor 240(%%ebx), %%xmm7\n\t"        \
  "aesenclast %%xmm7, %%xmm" #j "\n\t" \
  "pxor 224(%%ebx), %%xmm7\n\t"        \
  "pxor %%xmm" #j ", %%xmm7\n\t"       \
  "movdqu %%xmm7, " a "\n\t"
#define QEL_AESNI_CH7_LAST(j, a)       \
  "aesenclast %%xmm7, %%xmm" #j "\n\t" \
  "movdqu %%xmm" #j ", " a "\n\t"
#define QEL_AESNI_CH8_ROUND(k)       \
  "aesenc " #k "(%%ebx), %%xmm0\n\t" \
  "aesenc " #k "(%%ebx), %%xmm1\n\t" \
  "aesenc " #k "(%%ebx), %%xmm2\n\t" \
  "aesenc " #k "(%%ebx), %%xmm3\n\t" \
  "aesenc " #k "(%%ebx), %%xmm4\n\t" \
  "aesenc " #k "(%%ebx), %%xmm5\n\t" \
  "aesenc " #k "(%%ebx), %%xmm6\n\t" \
  "aesenc " #k "(%%ebx), %%xmm7\n\t"
#define QEL_AESNI_CH8_ROUNDS                                                                          \
  QEL_AESNI_CH8_ROUND(16) QEL_AESNI_CH8_ROUND(32) QEL_AESNI_CH8_ROUND(48) QEL_AESNI_CH8_ROUND(64)     \
  QEL_AESNI_CH8_ROUND(80) QEL_AESNI_CH8_ROUND(96) QEL_AESNI_CH8_ROUND(112) QEL_AESNI_CH8_ROUND(128)   \
  QEL_AESNI_CH8_ROUND(144) QEL_AESNI_CH8_ROUND(160) QEL_AESNI_CH8_ROUND(176) QEL_AESNI_CH8_ROUND(192) \
  QEL_AESNI_CH8_ROUND(208)
// Block boundary of chain j with XMM7 (the parked chain's) as the temporary.
#define QEL_AESNI_CH8_NEXT(j, a)       \
  "movdqu 16" a ", %%xmm7\n\t"         \
  "pxor 240(%%ebx), %%xmm7\n\t"        \
  "aesenclast %%xmm7, %%xmm" #j "\n\t" \
  "pxor 224(%%ebx), %%xmm7\n\t"        \
  "pxor %%xmm" #j ", %%xmm7\n\t"       \
  "movdqu %%xmm7, " a "\n\t"
// Chain 7 parked; its block stored at the previous boundary gets its q7 xored out.
#define QEL_AESNI_CH8_PARK        \
  "movaps %%xmm7, 256(%%ebx)\n\t" \
  "mov 328(%%ebx), %%edi\n\t"     \
  "movdqu (%%edi), %%xmm7\n\t"    \
  "pxor 288(%%ebx), %%xmm7\n\t"   \
  "movdqu %%xmm7, (%%edi)\n\t"
// Chain 7's own boundary, back from memory; its block stays to be fixed up.
#define QEL_AESNI_CH8_UNPARK                 \
  "movdqu 16" QEL_AESNI_CH_A7 ", %%xmm7\n\t" \
  "pxor 240(%%ebx), %%xmm7\n\t"              \
  "movaps %%xmm7, 272(%%ebx)\n\t"            \
  "pxor 224(%%ebx), %%xmm7\n\t"              \
  "movaps %%xmm7, 288(%%ebx)\n\t"            \
  "movdqa 256(%%ebx), %%xmm7\n\t"            \
  "aesenclast 272(%%ebx), %%xmm7\n\t"        \
  "movdqu %%xmm7, " QEL_AESNI_CH_A7 "\n\t"   \
  "lea " QEL_AESNI_CH_A7 ", %%edi\n\t"       \
  "mov %%edi, 328(%%ebx)\n\t"
#define QEL_AESNI_CH8_LAST(j, a)           \
  "aesenclast 224(%%ebx), %%xmm" #j "\n\t" \
  "movdqu %%xmm" #j ", " a "\n\t"

/// Chains 0 to 6 at data + j * unit_size from the whitened inputs in v (first block
/// xored with its chaining value and k0) over `blocks` >= 1 blocks; v ends as each
/// chain's last ciphertext block.
QEL_FN_ISA_AESNI inline void encrypt_chains7_i686(chains_frame& frame, __m128i* v, uint8_t* data,
                                                  uint32_t unit_size, uint32_t blocks) {
  frame.remaining = blocks;
  frame.state = v;
  asm volatile(
      "mov 324(%%ebx), %%ecx\n\t"
      "movdqa 0(%%ecx), %%xmm0\n\t"
      "movdqa 16(%%ecx), %%xmm1\n\t"
      "movdqa 32(%%ecx), %%xmm2\n\t"
      "movdqa 48(%%ecx), %%xmm3\n\t"
      "movdqa 64(%%ecx), %%xmm4\n\t"
      "movdqa 80(%%ecx), %%xmm5\n\t"
      "movdqa 96(%%ecx), %%xmm6\n\t"
      "lea (%%edx,%%edx,2), %%ecx\n\t"
      "lea (%%eax,%%edx), %%esi\n\t"
      "1:\n\t"
      "cmpl $1, 320(%%ebx)\n\t"
      "je 4f\n\t"
      QEL_AESNI_CH7_ROUNDS
      QEL_AESNI_CH7_NEXT(0, QEL_AESNI_CH_A0) QEL_AESNI_CH7_NEXT(1, QEL_AESNI_CH_A1)
      QEL_AESNI_CH7_NEXT(2, QEL_AESNI_CH_A2) QEL_AESNI_CH7_NEXT(3, QEL_AESNI_CH_A3)
      QEL_AESNI_CH7_NEXT(4, QEL_AESNI_CH_A4) QEL_AESNI_CH7_NEXT(5, QEL_AESNI_CH_A5)
      QEL_AESNI_CH7_NEXT(6, QEL_AESNI_CH_A6)
      "add $16, %%eax\n\t"
      "add $16, %%esi\n\t"
      "decl 320(%%ebx)\n\t"
      "jmp 1b\n\t"
      "4:\n\t"
      QEL_AESNI_CH7_ROUNDS
      "movdqa 224(%%ebx), %%xmm7\n\t"
      QEL_AESNI_CH7_LAST(0, QEL_AESNI_CH_A0) QEL_AESNI_CH7_LAST(1, QEL_AESNI_CH_A1)
      QEL_AESNI_CH7_LAST(2, QEL_AESNI_CH_A2) QEL_AESNI_CH7_LAST(3, QEL_AESNI_CH_A3)
      QEL_AESNI_CH7_LAST(4, QEL_AESNI_CH_A4) QEL_AESNI_CH7_LAST(5, QEL_AESNI_CH_A5)
      QEL_AESNI_CH7_LAST(6, QEL_AESNI_CH_A6)
      "mov 324(%%ebx), %%ecx\n\t"
      "movdqa %%xmm0, 0(%%ecx)\n\t"
      "movdqa %%xmm1, 16(%%ecx)\n\t"
      "movdqa %%xmm2, 32(%%ecx)\n\t"
      "movdqa %%xmm3, 48(%%ecx)\n\t"
      "movdqa %%xmm4, 64(%%ecx)\n\t"
      "movdqa %%xmm5, 80(%%ecx)\n\t"
      "movdqa %%xmm6, 96(%%ecx)\n\t"
      : "+a"(data)
      : "b"(&frame), "d"(unit_size)
      : "ecx", "esi", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc", "memory");
}

/// encrypt_chains7_i686 for chains 0 to 7.
QEL_FN_ISA_AESNI inline void encrypt_chains8_i686(chains_frame& frame, __m128i* v, uint8_t* data,
                                                  uint32_t unit_size, uint32_t blocks) {
  frame.remaining = blocks;
  frame.state = v;
  frame.q7 = _mm_setzero_si128();
  frame.fix = reinterpret_cast<uint8_t*>(&frame.dummy);
  asm volatile(
      "mov 324(%%ebx), %%ecx\n\t"
      "movdqa 0(%%ecx), %%xmm0\n\t"
      "movdqa 16(%%ecx), %%xmm1\n\t"
      "movdqa 32(%%ecx), %%xmm2\n\t"
      "movdqa 48(%%ecx), %%xmm3\n\t"
      "movdqa 64(%%ecx), %%xmm4\n\t"
      "movdqa 80(%%ecx), %%xmm5\n\t"
      "movdqa 96(%%ecx), %%xmm6\n\t"
      "movdqa 112(%%ecx), %%xmm7\n\t"
      "lea (%%edx,%%edx,2), %%ecx\n\t"
      "lea (%%eax,%%edx), %%esi\n\t"
      "1:\n\t"
      "cmpl $1, 320(%%ebx)\n\t"
      "je 4f\n\t"
      QEL_AESNI_CH8_ROUNDS
      QEL_AESNI_CH8_PARK
      QEL_AESNI_CH8_NEXT(0, QEL_AESNI_CH_A0) QEL_AESNI_CH8_NEXT(1, QEL_AESNI_CH_A1)
      QEL_AESNI_CH8_NEXT(2, QEL_AESNI_CH_A2) QEL_AESNI_CH8_NEXT(3, QEL_AESNI_CH_A3)
      QEL_AESNI_CH8_NEXT(4, QEL_AESNI_CH_A4) QEL_AESNI_CH8_NEXT(5, QEL_AESNI_CH_A5)
      QEL_AESNI_CH8_NEXT(6, QEL_AESNI_CH_A6)
      QEL_AESNI_CH8_UNPARK
      "add $16, %%eax\n\t"
      "add $16, %%esi\n\t"
      "decl 320(%%ebx)\n\t"
      "jmp 1b\n\t"
      "4:\n\t"
      QEL_AESNI_CH8_ROUNDS
      QEL_AESNI_CH8_LAST(0, QEL_AESNI_CH_A0) QEL_AESNI_CH8_LAST(1, QEL_AESNI_CH_A1)
      QEL_AESNI_CH8_LAST(2, QEL_AESNI_CH_A2) QEL_AESNI_CH8_LAST(3, QEL_AESNI_CH_A3)
      QEL_AESNI_CH8_LAST(4, QEL_AESNI_CH_A4) QEL_AESNI_CH8_LAST(5, QEL_AESNI_CH_A5)
      QEL_AESNI_CH8_LAST(6, QEL_AESNI_CH_A6) QEL_AESNI_CH8_LAST(7, QEL_AESNI_CH_A7)
      "mov 324(%%ebx), %%ecx\n\t"
      "movdqa %%xmm0, 0(%%ecx)\n\t"
      "movdqa %%xmm1, 16(%%ecx)\n\t"
      "movdqa %%xmm2, 32(%%ecx)\n\t"
      "movdqa %%xmm3, 48(%%ecx)\n\t"
      "movdqa %%xmm4, 64(%%ecx)\n\t"
      "movdqa %%xmm5, 80(%%ecx)\n\t"
      "movdqa %%xmm6, 96(%%ecx)\n\t"
      "movdqa %%xmm7, 112(%%ecx)\n\t"
      "mov 328(%%ebx), %%edi\n\t"
      "movdqu (%%edi), %%xmm0\n\t"
      "pxor 288(%%ebx), %%xmm0\n\t"
      "movdqu %%xmm0, (%%edi)\n\t"
      : "+a"(data)
      : "b"(&frame), "d"(unit_size)
      : "ecx", "esi", "edi", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc", "memory");
}

// Block boundary of chain j when every block is 16-byte aligned (legacy SSE then
// takes the plaintext as a memory operand): C stored as it comes, then the next
// block's plaintext and k0 xored in. Two xors on each chain's critical path, but
// no temporary: all eight chains stay in registers, and every operand comes from
// memory.
#define QEL_AESNI_CH8A_NEXT(j, a)          \
  "aesenclast 224(%%ebx), %%xmm" #j "\n\t" \
  "movdqu %%xmm" #j ", " a "\n\t"          \
  "pxor 16" a ", %%xmm" #j "\n\t"          \
  "pxor 0(%%ebx), %%xmm" #j "\n\t"

/// encrypt_chains8_i686 for data and unit_size multiples of 16.
QEL_FN_ISA_AESNI inline void encrypt_chains8_aligned_i686(chains_frame& frame, __m128i* v, uint8_t* data,
                                                          uint32_t unit_size, uint32_t blocks) {
  frame.state = v;
  asm volatile(
      "mov 324(%%ebx), %%ecx\n\t"
      "movdqa 0(%%ecx), %%xmm0\n\t"
      "movdqa 16(%%ecx), %%xmm1\n\t"
      "movdqa 32(%%ecx), %%xmm2\n\t"
      "movdqa 48(%%ecx), %%xmm3\n\t"
      "movdqa 64(%%ecx), %%xmm4\n\t"
      "movdqa 80(%%ecx), %%xmm5\n\t"
      "movdqa 96(%%ecx), %%xmm6\n\t"
      "movdqa 112(%%ecx), %%xmm7\n\t"
      "lea (%%edx,%%edx,2), %%ecx\n\t"
      "lea (%%eax,%%edx), %%esi\n\t"
      "1:\n\t"
      "cmp $1, %%edi\n\t"
      "je 4f\n\t"
      QEL_AESNI_CH8_ROUNDS
      QEL_AESNI_CH8A_NEXT(0, QEL_AESNI_CH_A0) QEL_AESNI_CH8A_NEXT(1, QEL_AESNI_CH_A1)
      QEL_AESNI_CH8A_NEXT(2, QEL_AESNI_CH_A2) QEL_AESNI_CH8A_NEXT(3, QEL_AESNI_CH_A3)
      QEL_AESNI_CH8A_NEXT(4, QEL_AESNI_CH_A4) QEL_AESNI_CH8A_NEXT(5, QEL_AESNI_CH_A5)
      QEL_AESNI_CH8A_NEXT(6, QEL_AESNI_CH_A6) QEL_AESNI_CH8A_NEXT(7, QEL_AESNI_CH_A7)
      "add $16, %%eax\n\t"
      "add $16, %%esi\n\t"
      "dec %%edi\n\t"
      "jmp 1b\n\t"
      "4:\n\t"
      QEL_AESNI_CH8_ROUNDS
      QEL_AESNI_CH8_LAST(0, QEL_AESNI_CH_A0) QEL_AESNI_CH8_LAST(1, QEL_AESNI_CH_A1)
      QEL_AESNI_CH8_LAST(2, QEL_AESNI_CH_A2) QEL_AESNI_CH8_LAST(3, QEL_AESNI_CH_A3)
      QEL_AESNI_CH8_LAST(4, QEL_AESNI_CH_A4) QEL_AESNI_CH8_LAST(5, QEL_AESNI_CH_A5)
      QEL_AESNI_CH8_LAST(6, QEL_AESNI_CH_A6) QEL_AESNI_CH8_LAST(7, QEL_AESNI_CH_A7)
      "mov 324(%%ebx), %%ecx\n\t"
      "movdqa %%xmm0, 0(%%ecx)\n\t"
      "movdqa %%xmm1, 16(%%ecx)\n\t"
      "movdqa %%xmm2, 32(%%ecx)\n\t"
      "movdqa %%xmm3, 48(%%ecx)\n\t"
      "movdqa %%xmm4, 64(%%ecx)\n\t"
      "movdqa %%xmm5, 80(%%ecx)\n\t"
      "movdqa %%xmm6, 96(%%ecx)\n\t"
      "movdqa %%xmm7, 112(%%ecx)\n\t"
      : "+a"(data), "+D"(blocks)
      : "b"(&frame), "d"(unit_size)
      : "ecx", "esi", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "cc", "memory");
}
// clang-format on
#undef QEL_AESNI_CH7_ROUND
#undef QEL_AESNI_CH7_ROUNDS
#undef QEL_AESNI_CH7_NEXT
#undef QEL_AESNI_CH7_LAST
#undef QEL_AESNI_CH8_ROUND
#undef QEL_AESNI_CH8_ROUNDS
#undef QEL_AESNI_CH8_NEXT
#undef QEL_AESNI_CH8_PARK
#undef QEL_AESNI_CH8_UNPARK
#undef QEL_AESNI_CH8_LAST
#undef QEL_AESNI_CH8A_NEXT
#undef QEL_AESNI_CH_A0
#undef QEL_AESNI_CH_A1
#undef QEL_AESNI_CH_A2
#undef QEL_AESNI_CH_A3
#undef QEL_AESNI_CH_A4
#undef QEL_AESNI_CH_A5
#undef QEL_AESNI_CH_A6
#undef QEL_AESNI_CH_A7
#endif

#if !defined(__x86_64__)
/// Whether every block of units unit_size apart from data is 16-byte aligned.
inline bool aligned_units(const uint8_t* data, uint32_t unit_size) {
  return ((reinterpret_cast<uintptr_t>(data) | unit_size) & 15) == 0;
}
#endif

/// CBC encryption of N chains in lockstep: chain j covers `blocks` blocks at
/// data + j * unit_size and starts from v[j]; v[j] ends as its last ciphertext block.
/// blocks must be at least 1.
///
/// The chains' critical path is folded: AESENCLAST(x, K) = SubBytes(ShiftRows(x)) ^ K,
/// so with K = k14 ^ Q, Q = P(next) ^ k0, one instruction yields C ^ Q, which is
/// already the next block's whitened input; C itself (C ^ Q ^ Q) is stored off the
/// critical path. Each chain then waits only on its 14 AES rounds per block.
template <uint32_t N>
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void encrypt_chains(const key_schedule& ek, __m128i* v, uint8_t* data,
                                                       uint32_t unit_size, uint32_t blocks) {
  __m128i k = ek[0];
#pragma GCC unroll 9
  for (uint32_t j = 0; j < N; ++j) {
    v[j] = _mm_xor_si128(_mm_xor_si128(load(data + units_bytes(j, unit_size)), k), v[j]);
  }
#if !defined(__x86_64__)
  if constexpr (N == 8) {
    if (aligned_units(data, unit_size)) {
      encrypt_chains8_aligned_i686(ek.frame(), v, data, unit_size, blocks);
    } else {
      encrypt_chains8_i686(ek.frame(), v, data, unit_size, blocks);
    }
    return;
  }
  if constexpr (N == 7) {
    encrypt_chains7_i686(ek.frame(), v, data, unit_size, blocks);
    return;
  }
#endif
  for (uint32_t i = 0;; ++i) {
    uint8_t* at = data + 16 * static_cast<std::size_t>(i);
    const auto& ek_ = ek.per_iteration();
#pragma GCC unroll 13
    for (int r = 1; r < rounds; ++r) {
      k = ek_[r];
#pragma GCC unroll 9
      for (uint32_t j = 0; j < N; ++j) {
        v[j] = _mm_aesenc_si128(v[j], k);
      }
    }
    k = ek_[rounds];
    if (i + 1 == blocks) {
#pragma GCC unroll 9
      for (uint32_t j = 0; j < N; ++j) {
        v[j] = _mm_aesenclast_si128(v[j], k);
        store(at + units_bytes(j, unit_size), v[j]);
      }
      return;
    }
    const __m128i k0 = ek_[0];
#pragma GCC unroll 9
    for (uint32_t j = 0; j < N; ++j) {
      const __m128i q = _mm_xor_si128(load(at + 16 + units_bytes(j, unit_size)), k0);
      v[j] = _mm_aesenclast_si128(v[j], _mm_xor_si128(k, q));
      store(at + units_bytes(j, unit_size), _mm_xor_si128(v[j], q));
    }
  }
}

/// body.template run<n>(first) for n from 1 to max_chains.
template <class Body>
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void dispatch_batch(uint32_t n, uint32_t first, Body& body) {
  switch (n) {
#if defined(__x86_64__)
    case 9:
      body.template run<9>(first);
      break;
#endif
    case 8:
      body.template run<8>(first);
      break;
    case 7:
      body.template run<7>(first);
      break;
    case 6:
      body.template run<6>(first);
      break;
    case 5:
      body.template run<5>(first);
      break;
    case 4:
      body.template run<4>(first);
      break;
    case 3:
      body.template run<3>(first);
      break;
    case 2:
      body.template run<2>(first);
      break;
    default:
      body.template run<1>(first);
      break;
  }
}

/// Calls body.template run<n>(first) for consecutive batches of up to max_chains
/// units covering units 0 to count - 1.
///
/// On i686 with 16-byte aligned blocks, batches of eight. Otherwise batches hold
/// max_chains - 1 units (eight on x86-64, seven on i686), and a
/// remainder of r <= 2 units is spread over the first r batches, which then run one
/// chain more: a batch short of the AES unit's width runs as long as a full one, so
/// 9 units take one batch instead of two on x86-64 (a ninth chain 4 KiB from the
/// others costs less than a second batch), and 8 units one instead of two and 64
/// nine instead of ten on i686. Seven chains there keep a key register; the eighth
/// chain takes the keys as memory operands and parks one chain per block (about 5.4
/// against 5.0 GB/s on a Zen 3, and more variable from run to run).
template <class Body>
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void for_each_batch(uint32_t count, Body& body) {
#if defined(__x86_64__)
  constexpr uint32_t width = max_chains - 1;
#else
  if (aligned_units(body.data, body.unit_size)) {  // eight chains in registers
    for (uint32_t done = 0; done < count; done += 8) {
      dispatch_batch(count - done < 8 ? count - done : 8, done, body);
    }
    return;
  }
  constexpr uint32_t width = max_chains - 1;
#endif
  const uint32_t batches = (count + width - 1) / width;
  const uint32_t rest = count - width * (batches == 0 ? 0 : batches - 1);
  uint32_t wide = rest <= 2 && rest + 1 <= batches ? rest : 0;  // batches of max_chains
  uint32_t done = 0;
  while (done < count) {
    const uint32_t left = count - done;
    uint32_t n = left < width ? left : width;
    if (wide != 0) {
      n = max_chains;
      --wide;
    }
    dispatch_batch(n, done, body);
    done += n;
  }
}

}  // namespace qel::disk::aesni

#endif
