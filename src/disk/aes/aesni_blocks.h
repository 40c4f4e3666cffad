// AES-256 building blocks on the AES instructions (legacy-SSE encodings), shared by
// the AES-256-CBC and ZVAES-256-CBC sector transforms. Everything here is inlined into
// functions compiled with QEL_FN_ISA_AESNI.
//
// How many blocks run in flight is a property of the processor's AES unit: a round
// instruction of latency L issued T per cycle needs L x T independent blocks to keep
// the unit busy (4 x 2 = 8 on current AMD and Intel cores, 4 x 1 = 4 on older Intel
// ones; more never hurts), so eight CBC encryption chains run side by side and
// decryption works on eight blocks at a time. The 32-bit build has only XMM0 to
// XMM7: it copies the round keys once per call into an aligned stack area, so that
// each round takes its key straight from memory and the eight blocks keep the eight
// registers (a few spill around the last round, off the critical path).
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

inline constexpr uint32_t max_chains = 8;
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
// Round keys copied to an aligned stack area, so that AESENC and AESDEC take them as
// memory operands (legacy SSE needs 16-byte alignment there); wiped on return.
class key_schedule {
 public:
  QEL_FN_ISA_AESNI explicit key_schedule(const uint8_t* keys) {
    for (int r = 0; r <= rounds; ++r) {
      keys_[r] = load(keys + 16 * r);
    }
  }
  ~key_schedule() { secure_wipe(keys_, sizeof keys_); }
  key_schedule(const key_schedule&) = delete;
  key_schedule& operator=(const key_schedule&) = delete;
  QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i operator[](int r) const { return keys_[r]; }
  const key_schedule& per_iteration() const { return *this; }

 private:
  __m128i keys_[rounds + 1];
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
#pragma GCC unroll 8
  for (uint32_t j = 0; j < N; ++j) {
    v[j] = _mm_xor_si128(v[j], k);
  }
#pragma GCC unroll 13
  for (int r = 1; r < rounds; ++r) {
    k = ek[r];
#pragma GCC unroll 8
    for (uint32_t j = 0; j < N; ++j) {
      v[j] = _mm_aesenc_si128(v[j], k);
    }
  }
  k = ek[rounds];
#pragma GCC unroll 8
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
#pragma GCC unroll 8
  for (uint32_t j = 0; j < N; ++j) {
    v[j] = _mm_xor_si128(_mm_xor_si128(load(data + units_bytes(j, unit_size)), k), v[j]);
  }
  for (uint32_t i = 0;; ++i) {
    uint8_t* at = data + 16 * static_cast<std::size_t>(i);
    const auto& ek_ = ek.per_iteration();
#pragma GCC unroll 13
    for (int r = 1; r < rounds; ++r) {
      k = ek_[r];
#pragma GCC unroll 8
      for (uint32_t j = 0; j < N; ++j) {
        v[j] = _mm_aesenc_si128(v[j], k);
      }
    }
    k = ek_[rounds];
    if (i + 1 == blocks) {
#pragma GCC unroll 8
      for (uint32_t j = 0; j < N; ++j) {
        v[j] = _mm_aesenclast_si128(v[j], k);
        store(at + units_bytes(j, unit_size), v[j]);
      }
      return;
    }
    const __m128i k0 = ek_[0];
#pragma GCC unroll 8
    for (uint32_t j = 0; j < N; ++j) {
      const __m128i q = _mm_xor_si128(load(at + 16 + units_bytes(j, unit_size)), k0);
      v[j] = _mm_aesenclast_si128(v[j], _mm_xor_si128(k, q));
      store(at + units_bytes(j, unit_size), _mm_xor_si128(v[j], q));
    }
  }
}

/// Calls body.template run<n>(first, n) for consecutive batches of up to
/// max_chains units covering units 0 to count - 1.
template <class Body>
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void for_each_batch(uint32_t count, Body& body) {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t left = count - done;
    const uint32_t n = left < max_chains ? left : max_chains;
    switch (n) {
      case 8:
        body.template run<8>(done);
        break;
      case 7:
        body.template run<7>(done);
        break;
      case 6:
        body.template run<6>(done);
        break;
      case 5:
        body.template run<5>(done);
        break;
      case 4:
        body.template run<4>(done);
        break;
      case 3:
        body.template run<3>(done);
        break;
      case 2:
        body.template run<2>(done);
        break;
      default:
        body.template run<1>(done);
        break;
    }
    done += n;
  }
}

}  // namespace qel::disk::aesni

#endif
