// AES-256-CBC sector transforms on the AES instructions.
//
// Every function that executes them is compiled for that instruction set alone (a
// per-function target attribute), so the rest of the library stays baseline x86
// and all AES code here keeps one instruction encoding (legacy SSE; no VEX forms are
// mixed in). Speed measures, all with results identical to the unit-by-unit
// construction:
//  - encryption of several whole-block units runs up to seven CBC chains interleaved
//    block by block (one chain cannot be parallelised, seven keep the AES unit busy);
//  - CBC decryption works on four blocks at a time;
//  - both round-key schedules are expanded once by set_key; the transforms only read
//    them; nothing is allocated.
// The table entry points are assembly thunks (vector_state.h) that save XMM0 to XMM7
// around the compiled bodies unless the caller passed KEEP_VECTOR_STATE.
#include "disk/aes/aes_256_cbc.h"
#include "disk/vector_state.h"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY

#include <immintrin.h>

#include <cstring>

#include "core/isa_target.h"
#include "core/secure_wipe.h"
#include "disk/aes/key_context.h"
#include "disk/sector_units.h"

#define QEL_HIDDEN QEL_ASM_CALLEE

namespace qel::disk {
namespace {

using aes_key_context::decrypt_keys_offset;
using aes_key_context::rounds;
constexpr uint32_t max_chains = 7;

QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i round_key(const uint8_t* schedule, int r) {
  return load(schedule + 16 * r);
}

// Hides from the optimiser that `schedule` stays the same from one loop iteration
// to the next. Otherwise it hoists all 15 round-key loads out of the multi-block
// loops, and 15 keys plus the blocks in flight exceed the 16 XMM registers: the
// chaining values then spill to the stack, on the critical path. Reloading a key
// per round costs a load-port slot, which is free here.
inline const uint8_t* per_iteration(const uint8_t* schedule) {
  asm("" : "+r"(schedule));
  return schedule;
}

QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i encrypt1(const uint8_t* ek, __m128i b) {
  b = _mm_xor_si128(b, round_key(ek, 0));
  for (int r = 1; r < rounds; ++r) {
    b = _mm_aesenc_si128(b, round_key(ek, r));
  }
  return _mm_aesenclast_si128(b, round_key(ek, rounds));
}

QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i decrypt1(const uint8_t* dk, __m128i b) {
  b = _mm_xor_si128(b, round_key(dk, 0));
  for (int r = 1; r < rounds; ++r) {
    b = _mm_aesdec_si128(b, round_key(dk, r));
  }
  return _mm_aesdeclast_si128(b, round_key(dk, rounds));
}

// FIPS 197, 5.2 for Nk = 8 with AESKEYGENASSIST: `assist` yields SubWord(RotWord(w))
// ^ rcon in word 3 (for the first half of each 8-word group) and SubWord(w) in word
// 2 (for the second half); the running xor of the previous four words follows.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i spread(__m128i k) {
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, _mm_slli_si128(k, 4));
}

template <int rcon>
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void expand_pair(__m128i& a, __m128i& b, uint8_t* ek, int index,
                                                    bool second) {
  a = _mm_xor_si128(spread(a), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(b, rcon), 0xFF));
  store(ek + 16 * index, a);
  if (second) {
    b = _mm_xor_si128(spread(b), _mm_shuffle_epi32(_mm_aeskeygenassist_si128(a, 0), 0xAA));
    store(ek + 16 * (index + 1), b);
  }
}

QEL_FN_ISA_AESNI void expand_key(const uint8_t key[32], uint8_t* context) {
  uint8_t* ek = context;
  __m128i a = load(key);
  __m128i b = load(key + 16);
  store(ek, a);
  store(ek + 16, b);
  expand_pair<0x01>(a, b, ek, 2, true);
  expand_pair<0x02>(a, b, ek, 4, true);
  expand_pair<0x04>(a, b, ek, 6, true);
  expand_pair<0x08>(a, b, ek, 8, true);
  expand_pair<0x10>(a, b, ek, 10, true);
  expand_pair<0x20>(a, b, ek, 12, true);
  expand_pair<0x40>(a, b, ek, 14, false);
  // FIPS 197, 5.3.5: the equivalent inverse cipher's schedule.
  uint8_t* dk = context + decrypt_keys_offset;
  store(dk, round_key(ek, rounds));
  for (int r = 1; r < rounds; ++r) {
    store(dk + 16 * r, _mm_aesimc_si128(round_key(ek, rounds - r)));
  }
  store(dk + 16 * rounds, round_key(ek, 0));
}

// SP 800-38A, 6.3, s = 8, with the shift register in a vector register: shift out
// the first byte, put the ciphertext byte in as the last.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i cfb8(const uint8_t* ek, __m128i shift, uint8_t* data,
                                                std::size_t n, bool encrypt) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t in = data[i];
    const uint8_t out = in ^ static_cast<uint8_t>(_mm_cvtsi128_si32(encrypt1(ek, shift)));
    data[i] = out;
    shift = _mm_or_si128(_mm_srli_si128(shift, 1), _mm_slli_si128(_mm_cvtsi32_si128(encrypt ? out : in), 15));
  }
  return shift;
}

QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i cbc_encrypt_chain(const uint8_t* ek, __m128i v, uint8_t* data,
                                                             std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, data += 16) {
    v = encrypt1(ek, _mm_xor_si128(load(data), v));
    store(data, v);
  }
  return v;
}

// Four blocks at a time: their decryptions are independent; only the final xor
// needs the previous ciphertext, read before the in-place store overwrites it.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i cbc_decrypt_chain(const uint8_t* dk, __m128i v, uint8_t* data,
                                                             std::size_t blocks) {
  std::size_t i = 0;
  for (; i + 4 <= blocks; i += 4, data += 64) {
    const uint8_t* dk_ = per_iteration(dk);
    const __m128i c0 = load(data), c1 = load(data + 16), c2 = load(data + 32), c3 = load(data + 48);
    __m128i k = round_key(dk_, 0);
    __m128i p0 = _mm_xor_si128(c0, k), p1 = _mm_xor_si128(c1, k), p2 = _mm_xor_si128(c2, k),
            p3 = _mm_xor_si128(c3, k);
#pragma GCC unroll 13
    for (int r = 1; r < rounds; ++r) {
      k = round_key(dk_, r);
      p0 = _mm_aesdec_si128(p0, k);
      p1 = _mm_aesdec_si128(p1, k);
      p2 = _mm_aesdec_si128(p2, k);
      p3 = _mm_aesdec_si128(p3, k);
    }
    k = round_key(dk_, rounds);
    store(data, _mm_xor_si128(_mm_aesdeclast_si128(p0, k), v));
    store(data + 16, _mm_xor_si128(_mm_aesdeclast_si128(p1, k), c0));
    store(data + 32, _mm_xor_si128(_mm_aesdeclast_si128(p2, k), c1));
    store(data + 48, _mm_xor_si128(_mm_aesdeclast_si128(p3, k), c2));
    v = c3;
  }
  for (; i < blocks; ++i, data += 16) {
    const __m128i c = load(data);
    store(data, _mm_xor_si128(decrypt1(dk, c), v));
    v = c;
  }
  return v;
}

// aes_cbc_unit for one unit.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void unit(bool encrypt, const uint8_t* context, __m128i iv, uint8_t* data,
                                             uint32_t length) {
  const uint32_t full = length & ~15u;
  __m128i v = encrypt1(context, iv);
  if (encrypt) {
    v = cbc_encrypt_chain(context, v, data, full / 16);
  } else {
    v = cbc_decrypt_chain(context + decrypt_keys_offset, v, data, full / 16);
  }
  cfb8(context, v, data + full, length - full, encrypt);
}

#if defined(__i386__)
// x ^ m with m read as an aligned memory operand. 32-bit code has eight XMM
// registers: seven chains and one temporary; a key value that the compiler chose
// to hold in a register would push a chain onto the stack, on its critical path.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i xor_from_memory(__m128i x, const __m128i& m) {
  asm("pxor %1, %0" : "+x"(x) : "m"(m));
  return x;
}
#endif

// Encryption of N units of unit_size bytes at data: the N IV blocks first, then the
// N CBC chains in lockstep, then each unit's CFB-8 tail at its own offset with its
// own last ciphertext block.
//
// The chains' critical path is folded: AESENCLAST(x, K) = SubBytes(ShiftRows(x)) ^ K,
// so with K = k14 ^ Q, Q = P(next) ^ k0, one instruction yields C ^ Q, which is
// already the next block's whitened input; C itself (C ^ Q ^ Q) is stored off the
// critical path. Each chain then waits only on its 14 AES rounds per block.
template <uint32_t N>
QEL_FN_ISA_AESNI void encrypt_batch(const uint8_t* ek, const __m128i* ivs, uint8_t* data,
                                    uint32_t unit_size) {
  __m128i v[N];
  __m128i k = round_key(ek, 0);
#pragma GCC unroll 8
  for (uint32_t j = 0; j < N; ++j) {
    v[j] = _mm_xor_si128(ivs[j], k);
  }
#pragma GCC unroll 13
  for (int r = 1; r < rounds; ++r) {
    k = round_key(ek, r);
#pragma GCC unroll 8
    for (uint32_t j = 0; j < N; ++j) {
      v[j] = _mm_aesenc_si128(v[j], k);
    }
  }
  k = round_key(ek, rounds);
#pragma GCC unroll 8
  for (uint32_t j = 0; j < N; ++j) {
    v[j] = _mm_aesenclast_si128(v[j], k);  // E(IV block)
  }
  const uint32_t blocks = unit_size / 16;
#if defined(__i386__)
  // k14 ^ k0 and k14 for the folded last round, 16-byte aligned; wiped below.
  __m128i fold[2] = {_mm_xor_si128(round_key(ek, rounds), round_key(ek, 0)), round_key(ek, rounds)};
#endif
  if (blocks != 0) {
    k = round_key(ek, 0);
#pragma GCC unroll 8
    for (uint32_t j = 0; j < N; ++j) {
      v[j] = _mm_xor_si128(_mm_xor_si128(load(data + units_bytes(j, unit_size)), k), v[j]);
    }
    for (uint32_t i = 0;; ++i) {
      uint8_t* at = data + 16 * static_cast<std::size_t>(i);
      const uint8_t* ek_ = per_iteration(ek);
#pragma GCC unroll 13
      for (int r = 1; r < rounds; ++r) {
        k = round_key(ek_, r);
#pragma GCC unroll 8
        for (uint32_t j = 0; j < N; ++j) {
          v[j] = _mm_aesenc_si128(v[j], k);
        }
      }
      k = round_key(ek_, rounds);
      if (i + 1 == blocks) {
#pragma GCC unroll 8
        for (uint32_t j = 0; j < N; ++j) {
          v[j] = _mm_aesenclast_si128(v[j], k);
          store(at + units_bytes(j, unit_size), v[j]);
        }
        break;
      }
#if defined(__i386__)
      // The same fold with one temporary per chain: t = P ^ k0 ^ k14 is the
      // instruction's key, t ^ k14 = Q.
#pragma GCC unroll 8
      for (uint32_t j = 0; j < N; ++j) {
        uint8_t* out = at + units_bytes(j, unit_size);
        __m128i t = xor_from_memory(load(out + 16), fold[0]);
        v[j] = _mm_aesenclast_si128(v[j], t);
        t = xor_from_memory(t, fold[1]);
        store(out, _mm_xor_si128(t, v[j]));
      }
#else
      const __m128i k0 = round_key(ek_, 0);
#pragma GCC unroll 8
      for (uint32_t j = 0; j < N; ++j) {
        const __m128i q = _mm_xor_si128(load(at + 16 + units_bytes(j, unit_size)), k0);
        v[j] = _mm_aesenclast_si128(v[j], _mm_xor_si128(k, q));
        store(at + units_bytes(j, unit_size), _mm_xor_si128(v[j], q));
      }
#endif
    }
  }
#if defined(__i386__)
  secure_wipe(fold, sizeof fold);
#endif
  const uint32_t tail = unit_size - 16 * blocks;
  if (tail != 0) {
    for (uint32_t j = 0; j < N; ++j) {
      cfb8(ek, v[j], data + units_bytes(j, unit_size) + 16 * static_cast<std::size_t>(blocks), tail, true);
    }
  }
}

// Encrypts `count` units in batches of up to seven; iv_of(k, block) writes the IV
// block of unit k.
template <class IvOf>
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void encrypt_units(const uint8_t* ek, uint8_t* data, uint32_t unit_size,
                                                      uint32_t count, IvOf iv_of) {
  __m128i ivs[max_chains];
  uint32_t done = 0;
  while (done < count) {
    const uint32_t n = count - done < max_chains ? count - done : max_chains;
    for (uint32_t j = 0; j < n; ++j) {
      ivs[j] = iv_of(done + j);
    }
    uint8_t* batch = data + units_bytes(done, unit_size);
    switch (n) {
      case 7:
        encrypt_batch<7>(ek, ivs, batch, unit_size);
        break;
      case 6:
        encrypt_batch<6>(ek, ivs, batch, unit_size);
        break;
      case 5:
        encrypt_batch<5>(ek, ivs, batch, unit_size);
        break;
      case 4:
        encrypt_batch<4>(ek, ivs, batch, unit_size);
        break;
      case 3:
        encrypt_batch<3>(ek, ivs, batch, unit_size);
        break;
      case 2:
        encrypt_batch<2>(ek, ivs, batch, unit_size);
        break;
      default:
        encrypt_batch<1>(ek, ivs, batch, unit_size);
        break;
    }
    done += n;
  }
}

QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i sector_run_iv_block(uint32_t sector) {
  return _mm_set1_epi32(static_cast<int>(sector));
}

// IV blocks for encrypt_units (function objects rather than lambdas, which would not
// inherit the target attribute that a vector result needs off x86-64).
struct sector_run_ivs {
  uint32_t first_sector;
  QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i operator()(uint32_t k) const {
    return sector_run_iv_block(first_sector + k);
  }
};
struct same_iv {
  __m128i block;
  QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i operator()(uint32_t) const { return block; }
};

struct expand_arguments {
  const uint8_t* key;
  uint8_t* context;
};

}  // namespace

// The compiled bodies behind the entry thunks. Slot 3 and slot 8 share a body (slot
// 8's flags are read only by its thunk), as do slot 9 and slot 4's in-place form.
// The thunks call them by these names.
extern "C" {

QEL_HIDDEN uint32_t qel_disk_aesni_expand_body(void* argument);
QEL_HIDDEN uint32_t qel_disk_aesni_set_key_body(uint32_t key_len, const uint8_t* key, uint32_t context_size,
                                                uint8_t* context);
QEL_HIDDEN QEL_FN_ISA_AESNI uint32_t qel_disk_aesni_multipass_body(uint32_t encrypt, const uint8_t* context,
                                                                   uint32_t sector, uint32_t length,
                                                                   uint8_t* data);
QEL_HIDDEN QEL_FN_ISA_AESNI uint32_t qel_disk_aesni_sectors_body(uint32_t encrypt, const uint8_t* context,
                                                                 uint32_t first_sector, uint32_t sector_size,
                                                                 uint32_t count, const uint8_t* source,
                                                                 uint8_t* destination);
QEL_HIDDEN uint32_t qel_disk_aesni_sectors_in_place_body(uint32_t encrypt, const uint8_t* context,
                                                         uint32_t first_sector, uint32_t sector_size,
                                                         uint32_t count, uint8_t* data);
QEL_HIDDEN QEL_FN_ISA_AESNI uint32_t qel_disk_aesni_with_iv_body(uint32_t encrypt, const uint8_t* context,
                                                                 uint32_t iv_len, const uint8_t* iv,
                                                                 uint32_t unit_size, uint32_t count,
                                                                 const uint8_t* source, uint8_t* destination);

QEL_HIDDEN uint32_t qel_disk_aesni_expand_body(void* argument) {
  const auto* args = static_cast<const expand_arguments*>(argument);
  expand_key(args->key, args->context);
  return 0;
}

QEL_HIDDEN uint32_t qel_disk_aesni_set_key_body(uint32_t key_len, const uint8_t* key, uint32_t context_size,
                                                uint8_t* context) {
  if (context_size < aes_key_context::size) {
    return error_disk_context_too_small;
  }
  if (key_len < aes_key_context::key_bytes) {
    return error_disk_key_too_short;
  }
  expand_arguments args{key, context};
  return call_with_fpu_state_saved(qel_disk_aesni_expand_body, &args);
}

QEL_HIDDEN QEL_FN_ISA_AESNI uint32_t qel_disk_aesni_multipass_body(uint32_t encrypt, const uint8_t* context,
                                                                   uint32_t sector, uint32_t length,
                                                                   uint8_t* data) {
  const bool enc = encrypting(encrypt);
  const __m128i iv = _mm_cvtsi32_si128(static_cast<int>(sector));
  unit(enc, context, iv, data, length);
  for (int pass = 2; pass <= 3; ++pass) {
    reverse_bytes(data, length);
    unit(enc, context, iv, data, length);
  }
  return 0;
}

QEL_HIDDEN QEL_FN_ISA_AESNI uint32_t qel_disk_aesni_sectors_body(uint32_t encrypt, const uint8_t* context,
                                                                 uint32_t first_sector, uint32_t sector_size,
                                                                 uint32_t count, const uint8_t* source,
                                                                 uint8_t* destination) {
  if (sector_size == 0 || count == 0) {
    return 0;
  }
  copy_units(source, destination, units_bytes(count, sector_size));
  if (encrypting(encrypt)) {
    encrypt_units(context, destination, sector_size, count, sector_run_ivs{first_sector});
  } else {
    for (uint32_t k = 0; k < count; ++k) {
      unit(false, context, sector_run_iv_block(first_sector + k), destination + units_bytes(k, sector_size),
           sector_size);
    }
  }
  return 0;
}

QEL_HIDDEN uint32_t qel_disk_aesni_sectors_in_place_body(uint32_t encrypt, const uint8_t* context,
                                                         uint32_t first_sector, uint32_t sector_size,
                                                         uint32_t count, uint8_t* data) {
  return qel_disk_aesni_sectors_body(encrypt, context, first_sector, sector_size, count, data, data);
}

QEL_HIDDEN QEL_FN_ISA_AESNI uint32_t qel_disk_aesni_with_iv_body(uint32_t encrypt, const uint8_t* context,
                                                                 uint32_t iv_len, const uint8_t* iv,
                                                                 uint32_t unit_size, uint32_t count,
                                                                 const uint8_t* source,
                                                                 uint8_t* destination) {
  copy_units(source, destination, units_bytes(count, unit_size));
  uint8_t block[16];
  caller_iv(iv, iv_len, block);
  if (count != 1 && unit_size % 16 != 0) {
    return error_disk_unit_size;
  }
  const __m128i iv_block = load(block);
  if (encrypting(encrypt) && unit_size % 16 == 0) {
    encrypt_units(context, destination, unit_size, count, same_iv{iv_block});
  } else {
    for (uint32_t k = 0; k < count; ++k) {
      unit(encrypting(encrypt), context, iv_block, destination + units_bytes(k, unit_size), unit_size);
    }
  }
  return 0;
}

QEL_HIDDEN uint32_t qel_disk_aesni_set_key(uint32_t, const uint8_t*, uint32_t, uint8_t*);
QEL_HIDDEN uint32_t qel_disk_aesni_crypt_sector_multipass(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                          uint8_t*);
QEL_HIDDEN uint32_t qel_disk_aesni_crypt_sectors(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                 uint8_t*);
QEL_HIDDEN uint32_t qel_disk_aesni_crypt_with_iv(uint32_t, const uint8_t*, uint32_t, const uint8_t*, uint32_t,
                                                 uint32_t, const uint8_t*, uint8_t*, uint32_t);
QEL_HIDDEN uint32_t qel_disk_aesni_crypt_sector_multipass_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                             uint8_t*, uint32_t);
QEL_HIDDEN uint32_t qel_disk_aesni_crypt_sectors_ex(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                    const uint8_t*, uint8_t*, uint32_t);
QEL_HIDDEN uint32_t qel_disk_aesni_self_test();
QEL_HIDDEN uint32_t qel_disk_aesni_self_test_body();

}  // extern "C"

namespace {

// Entry points. set_key saves always (and its expansion the whole FXSAVE state);
// slots 3 and 4 always (they pass flags 0); slots 7 to 9 unless KEEP_VECTOR_STATE.
QEL_DISK_VECTOR_STATE_ALWAYS(qel_disk_aesni_set_key, qel_disk_aesni_set_key_body, 4);
QEL_DISK_VECTOR_STATE_ALWAYS(qel_disk_aesni_crypt_sector_multipass, qel_disk_aesni_multipass_body, 5);
QEL_DISK_VECTOR_STATE_ALWAYS(qel_disk_aesni_crypt_sectors, qel_disk_aesni_sectors_in_place_body, 6);
QEL_DISK_VECTOR_STATE_ENTRY(qel_disk_aesni_crypt_with_iv, qel_disk_aesni_with_iv_body, 8, 9);
QEL_DISK_VECTOR_STATE_ENTRY(qel_disk_aesni_crypt_sector_multipass_ex, qel_disk_aesni_multipass_body, 5, 6);
QEL_DISK_VECTOR_STATE_ENTRY(qel_disk_aesni_crypt_sectors_ex, qel_disk_aesni_sectors_body, 7, 8);
QEL_DISK_VECTOR_STATE_ALWAYS(qel_disk_aesni_self_test, qel_disk_aesni_self_test_body, 0);

// Block-level routines for the self test, on the same inline primitives.
void st_expand(const uint8_t key[32], uint8_t* context) {
  qel_disk_aesni_set_key_body(32, key, 512, context);
}
QEL_FN_ISA_AESNI void st_encrypt(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) {
  store(out, encrypt1(context, load(in)));
}
QEL_FN_ISA_AESNI void st_decrypt(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) {
  store(out, decrypt1(context + decrypt_keys_offset, load(in)));
}
QEL_FN_ISA_AESNI void st_cbc_encrypt(const uint8_t* context, uint8_t chain[16], uint8_t* data,
                                     std::size_t blocks) {
  store(chain, cbc_encrypt_chain(context, load(chain), data, blocks));
}
QEL_FN_ISA_AESNI void st_cbc_decrypt(const uint8_t* context, uint8_t chain[16], uint8_t* data,
                                     std::size_t blocks) {
  store(chain, cbc_decrypt_chain(context + decrypt_keys_offset, load(chain), data, blocks));
}
QEL_FN_ISA_AESNI void st_cfb8_encrypt(const uint8_t* context, uint8_t shift[16], uint8_t* data,
                                      std::size_t n) {
  store(shift, cfb8(context, load(shift), data, n, true));
}
QEL_FN_ISA_AESNI void st_cfb8_decrypt(const uint8_t* context, uint8_t shift[16], uint8_t* data,
                                      std::size_t n) {
  store(shift, cfb8(context, load(shift), data, n, false));
}

constexpr aes_self_test_routines routines = {
    .expand_key = st_expand,
    .encrypt_block = st_encrypt,
    .decrypt_block = st_decrypt,
    .cbc_encrypt = st_cbc_encrypt,
    .cbc_decrypt = st_cbc_decrypt,
    .cfb8_encrypt = st_cfb8_encrypt,
    .cfb8_decrypt = st_cfb8_decrypt,
};

}  // namespace

extern "C" QEL_HIDDEN uint32_t qel_disk_aesni_self_test_body() { return engine_self_test(routines) ? 1 : 0; }

namespace {

bool self_test() { return qel_disk_aesni_self_test() != 0; }

const aes_256_cbc_impl aesni = {
    .name = "AES-NI",
    .set_key = qel_disk_aesni_set_key,
    .crypt_sector_multipass = qel_disk_aesni_crypt_sector_multipass,
    .crypt_sectors = qel_disk_aesni_crypt_sectors,
    .crypt_with_iv = qel_disk_aesni_crypt_with_iv,
    .crypt_sector_multipass_ex = qel_disk_aesni_crypt_sector_multipass_ex,
    .crypt_sectors_ex = qel_disk_aesni_crypt_sectors_ex,
    .self_test = self_test,
};

}  // namespace

const aes_256_cbc_impl* aes_256_cbc_aesni() noexcept { return &aesni; }

}  // namespace qel::disk

#else

namespace qel::disk {
const aes_256_cbc_impl* aes_256_cbc_aesni() noexcept { return nullptr; }
}  // namespace qel::disk

#endif
