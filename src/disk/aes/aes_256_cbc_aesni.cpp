// AES-256-CBC sector transforms on the AES instructions.
//
// Every function that executes them is compiled for that instruction set alone (a
// per-function target attribute), so the rest of the library stays baseline x86
// and all AES code here keeps one instruction encoding (legacy SSE; no VEX forms are
// mixed in). Speed measures, all with results identical to the unit-by-unit
// construction (block counts in disk/aes/aesni_blocks.h):
//  - encryption of several whole-block units runs one CBC chain per unit, as many
//    interleaved block by block as the AES unit needs (one chain cannot be
//    parallelised);
//  - CBC decryption works on eight blocks of a unit at a time;
//  - both round-key schedules are expanded once by set_key; the transforms only read
//    them; nothing is allocated.
// The table entry points are assembly thunks (vector_state.h) that save XMM0 to XMM7
// around the compiled bodies unless the caller passed KEEP_VECTOR_STATE; on
// processors with AVX, thunks that save the whole vector state at full width and
// clear the upper halves, so the legacy-SSE code never runs with a dirty upper state.
#include "disk/aes/aes_256_cbc.h"
#include "disk/vector_state.h"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY

#include <immintrin.h>

#include <cstring>

#include "core/isa_target.h"
#include "disk/aes/aesni_blocks.h"
#include "disk/aes/key_context.h"
#include "disk/sector_units.h"

#define QEL_HIDDEN QEL_ASM_CALLEE

namespace qel::disk {
namespace {

using aesni::decrypt_keys_offset;
using aesni::key_schedule;
using aesni::load;
using aesni::rounds;
using aesni::store;

QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i round_key(const uint8_t* schedule, int r) {
  return load(schedule + 16 * r);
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
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i cfb8(const key_schedule& ek, __m128i shift, uint8_t* data,
                                                std::size_t n, bool encrypt) {
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t in = data[i];
    const uint8_t out = in ^ static_cast<uint8_t>(_mm_cvtsi128_si32(aesni::encrypt1(ek, shift)));
    data[i] = out;
    shift = _mm_or_si128(_mm_srli_si128(shift, 1), _mm_slli_si128(_mm_cvtsi32_si128(encrypt ? out : in), 15));
  }
  return shift;
}

// aes_cbc_unit for one unit.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void unit(bool encrypt, const key_schedule& ek, const key_schedule& dk,
                                             __m128i iv, uint8_t* data, uint32_t length) {
  const uint32_t full = length & ~15u;
  __m128i v = aesni::encrypt1(ek, iv);
  if (encrypt) {
    v = aesni::cbc_encrypt_chain(ek, v, data, full / 16);
  } else {
    v = aesni::cbc_decrypt_chain(dk, v, data, full / 16);
  }
  cfb8(ek, v, data + full, length - full, encrypt);
}

// Decryption of one unit whose chaining value E(IV block) is already computed.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void decrypt_unit(const key_schedule& ek, const key_schedule& dk,
                                                     __m128i chaining, uint8_t* data, uint32_t length) {
  const uint32_t full = length & ~15u;
  const __m128i v = aesni::cbc_decrypt_chain(dk, chaining, data, full / 16);
  cfb8(ek, v, data + full, length - full, false);
}

// Decryption of `count` units: the E(IV block)s of eight units at a time side by
// side (one alone would leave its 14 rounds' latency exposed), then unit by unit.
template <class IvOf>
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void decrypt_units(const key_schedule& ek, const key_schedule& dk,
                                                      uint8_t* data, uint32_t unit_size, uint32_t count,
                                                      IvOf iv_of) {
  for (uint32_t first = 0; first < count; first += aesni::decrypt_width) {
    __m128i v[aesni::decrypt_width];
#pragma GCC unroll 8
    for (uint32_t j = 0; j < aesni::decrypt_width; ++j) {
      v[j] = iv_of(first + j);
    }
    aesni::encrypt_n<aesni::decrypt_width>(ek, v);
    const uint32_t n = count - first < aesni::decrypt_width ? count - first : aesni::decrypt_width;
    for (uint32_t j = 0; j < n; ++j) {
      decrypt_unit(ek, dk, v[j], data + units_bytes(first + j, unit_size), unit_size);
    }
  }
}

// Encryption of `count` units of unit_size bytes at data, in batches: per batch the
// IV blocks first (E of each), then the CBC chains in lockstep, then each unit's
// CFB-8 tail at its own offset with its own last ciphertext block. iv_of(k) gives
// the IV block of unit k.
template <class IvOf>
struct encrypt_batches {
  const key_schedule& ek;
  uint8_t* data;
  uint32_t unit_size;
  IvOf iv_of;

  template <uint32_t N>
  QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void run(uint32_t first) {
    __m128i v[N];
#pragma GCC unroll 9
    for (uint32_t j = 0; j < N; ++j) {
      v[j] = iv_of(first + j);
    }
    aesni::encrypt_n<N>(ek, v);  // E(IV block)
    uint8_t* batch = data + units_bytes(first, unit_size);
    const uint32_t blocks = unit_size / 16;
    if (blocks != 0) {
      aesni::encrypt_chains<N>(ek, v, batch, unit_size, blocks);
    }
    const uint32_t tail = unit_size - 16 * blocks;
    if (tail != 0) {
      for (uint32_t j = 0; j < N; ++j) {
        cfb8(ek, v[j], batch + units_bytes(j, unit_size) + 16 * static_cast<std::size_t>(blocks), tail, true);
      }
    }
  }
};

template <class IvOf>
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void encrypt_units(const key_schedule& ek, uint8_t* data,
                                                      uint32_t unit_size, uint32_t count, IvOf iv_of) {
  encrypt_batches<IvOf> body{ek, data, unit_size, iv_of};
  aesni::for_each_batch(count, body);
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
  const key_schedule ek(context), dk(context + decrypt_keys_offset);
  const __m128i iv = _mm_cvtsi32_si128(static_cast<int>(sector));
  unit(enc, ek, dk, iv, data, length);
  for (int pass = 2; pass <= 3; ++pass) {
    reverse_bytes(data, length);
    unit(enc, ek, dk, iv, data, length);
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
  const key_schedule ek(context);
  if (encrypting(encrypt)) {
    encrypt_units(ek, destination, sector_size, count, sector_run_ivs{first_sector});
  } else {
    const key_schedule dk(context + decrypt_keys_offset);
    decrypt_units(ek, dk, destination, sector_size, count, sector_run_ivs{first_sector});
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
  const key_schedule ek(context);
  if (encrypting(encrypt) && unit_size % 16 == 0) {
    encrypt_units(ek, destination, unit_size, count, same_iv{iv_block});
  } else if (encrypting(encrypt)) {
    unit(true, ek, ek, iv_block, destination, unit_size);  // count == 1
  } else {
    const key_schedule dk(context + decrypt_keys_offset);
    const __m128i chaining = aesni::encrypt1(ek, iv_block);  // the same for every unit
    for (uint32_t k = 0; k < count; ++k) {
      decrypt_unit(ek, dk, chaining, destination + units_bytes(k, unit_size), unit_size);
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
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
QEL_HIDDEN uint32_t qel_disk_aesni_wide_crypt_sector_multipass(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                               uint8_t*);
QEL_HIDDEN uint32_t qel_disk_aesni_wide_crypt_sectors(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                      uint8_t*);
QEL_HIDDEN uint32_t qel_disk_aesni_wide_crypt_with_iv(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                      uint32_t, uint32_t, const uint8_t*, uint8_t*, uint32_t);
QEL_HIDDEN uint32_t qel_disk_aesni_wide_crypt_sector_multipass_ex(uint32_t, const uint8_t*, uint32_t,
                                                                  uint32_t, uint8_t*, uint32_t);
QEL_HIDDEN uint32_t qel_disk_aesni_wide_crypt_sectors_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                         uint32_t, const uint8_t*, uint8_t*, uint32_t);
#endif
QEL_HIDDEN uint32_t qel_disk_aesni_self_test();
QEL_HIDDEN uint32_t qel_disk_aesni_self_test_body();

}  // extern "C"

namespace {

// Block-level routines for the self test, on the same inline primitives.
void st_expand(const uint8_t key[32], uint8_t* context) {
  qel_disk_aesni_set_key_body(32, key, 512, context);
}
QEL_FN_ISA_AESNI void st_encrypt(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) {
  store(out, aesni::encrypt1(key_schedule(context), load(in)));
}
QEL_FN_ISA_AESNI void st_decrypt(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) {
  store(out, aesni::decrypt1(key_schedule(context + decrypt_keys_offset), load(in)));
}
QEL_FN_ISA_AESNI void st_cbc_encrypt(const uint8_t* context, uint8_t chain[16], uint8_t* data,
                                     std::size_t blocks) {
  store(chain, aesni::cbc_encrypt_chain(key_schedule(context), load(chain), data, blocks));
}
QEL_FN_ISA_AESNI void st_cbc_decrypt(const uint8_t* context, uint8_t chain[16], uint8_t* data,
                                     std::size_t blocks) {
  store(chain,
        aesni::cbc_decrypt_chain(key_schedule(context + decrypt_keys_offset), load(chain), data, blocks));
}
QEL_FN_ISA_AESNI void st_cfb8_encrypt(const uint8_t* context, uint8_t shift[16], uint8_t* data,
                                      std::size_t n) {
  store(shift, cfb8(key_schedule(context), load(shift), data, n, true));
}
QEL_FN_ISA_AESNI void st_cfb8_decrypt(const uint8_t* context, uint8_t shift[16], uint8_t* data,
                                      std::size_t n) {
  store(shift, cfb8(key_schedule(context), load(shift), data, n, false));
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

const path_slots aesni_xmm = {
    .name = "AES-NI",
    .set_key = qel_disk_aesni_set_key,
    .crypt_sector_multipass = qel_disk_aesni_crypt_sector_multipass,
    .crypt_sectors = qel_disk_aesni_crypt_sectors,
    .crypt_with_iv = qel_disk_aesni_crypt_with_iv,
    .crypt_sector_multipass_ex = qel_disk_aesni_crypt_sector_multipass_ex,
    .crypt_sectors_ex = qel_disk_aesni_crypt_sectors_ex,
    .self_test = self_test,
};

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
const path_slots aesni_wide = {
    .name = "AES-NI, full-width vector state",
    .set_key = qel_disk_aesni_set_key,
    .crypt_sector_multipass = qel_disk_aesni_wide_crypt_sector_multipass,
    .crypt_sectors = qel_disk_aesni_wide_crypt_sectors,
    .crypt_with_iv = qel_disk_aesni_wide_crypt_with_iv,
    .crypt_sector_multipass_ex = qel_disk_aesni_wide_crypt_sector_multipass_ex,
    .crypt_sectors_ex = qel_disk_aesni_wide_crypt_sectors_ex,
    .self_test = self_test,
    .keeps_full_width = true,
};
#endif

}  // namespace

bool agrees_with_aesni(disk_crypt_sectors_ex_fn sectors_ex) noexcept {
  if (!self_test()) {
    return false;
  }
  uint8_t key[32], context[512], a[17 * 52], b[17 * 52];
  for (uint32_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(i * 11 + 5);
  for (uint32_t i = 0; i < sizeof a; ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7 + 1);
  bool same = qel_disk_aesni_set_key(32, key, 512, context) == 0;
  for (uint32_t encrypt : {1u, 0u}) {
    sectors_ex(encrypt, context, 0xFFFFFFF8u, 52, 17, a, a, 0);
    qel_disk_aesni_crypt_sectors_ex(encrypt, context, 0xFFFFFFF8u, 52, 17, b, b, 0);
    same = same && std::memcmp(a, b, sizeof a) == 0;
  }
  secure_wipe(context, sizeof context);
  return same;
}

const path_slots* aes_256_cbc_aesni() noexcept {
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
  if (wide_vector_state_available()) {
    return &aesni_wide;
  }
#endif
  return &aesni_xmm;
}

}  // namespace qel::disk

#else

namespace qel::disk {
const path_slots* aes_256_cbc_aesni() noexcept { return nullptr; }
bool agrees_with_aesni(disk_crypt_sectors_ex_fn) noexcept { return false; }
}  // namespace qel::disk

#endif
