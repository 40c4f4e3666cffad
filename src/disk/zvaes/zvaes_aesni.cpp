// ZVAES-256-CBC sector transforms on the AES instructions (legacy-SSE encodings,
// the building blocks of disk/aes/aesni_blocks.h). The construction chains CBC
// straight from the IV block, so runs of sectors encrypt one chain per sector,
// interleaved, and decryption works on several blocks of a unit at a time; the byte
// feedback of a partial last block runs one block at a time, as it must.
#include "disk/zvaes/zvaes_aesni.h"

#include "disk/vector_state.h"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY

#include <immintrin.h>

#include <cstring>

#include "core/cpu_features.h"
#include "core/isa_target.h"
#include "disk/aes/aesni_blocks.h"
#include "disk/constants.h"
#include "disk/sector_units.h"
#include "qel/error_codes.h"

namespace qel::disk {
namespace {

using aesni::decrypt_keys_offset;
using aesni::key_schedule;
using aesni::load;

// The tail: R = E(R ^ iv) per byte; the byte is masked with R[15]; R moves one
// byte towards its end and the ciphertext byte enters at R[0].
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void feedback_tail(const key_schedule& ek, __m128i iv, uint8_t* data,
                                                      uint32_t n, bool encrypt) {
  // Both directions use the encryption schedule, because the cipher only produces a mask here.
  // Decryption therefore needs ek as well as dk.
  __m128i r = load(tail_seed);
  for (uint32_t i = 0; i < n; ++i) {
    // One block encryption is spent per byte, and each depends on the ciphertext byte before it,
    // so the bytes must be handled in order.
    r = aesni::encrypt1(ek, _mm_xor_si128(r, iv));
    const uint8_t in = data[i];
    // Shifting right by 15 bytes leaves R[15] alone in the lowest byte, with zeros above it.
    const uint8_t out = static_cast<uint8_t>(in ^ _mm_cvtsi128_si32(_mm_srli_si128(r, 15)));
    data[i] = out;
    // The left shift clears byte 0, so the OR simply inserts the new byte. It must be the
    // ciphertext in both directions, which is the output when encrypting and the input when
    // decrypting; otherwise the two registers would diverge after the first byte.
    r = _mm_or_si128(_mm_slli_si128(r, 1), _mm_cvtsi32_si128(encrypt ? out : in));
  }
}

QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void unit(bool encrypt, const key_schedule& ek, const key_schedule& dk,
                                             __m128i iv, uint8_t* data, uint32_t length) {
  // Rounds down to whole blocks: a length of 520 gives full = 512, that is 32 CBC blocks and an
  // 8-byte tail. A length below 16 gives full = 0 and the whole unit goes through the tail.
  const uint32_t full = length & ~15u;
  if (encrypt) {
    aesni::cbc_encrypt_chain(ek, iv, data, full / 16);
  } else {
    aesni::cbc_decrypt_chain(dk, iv, data, full / 16);
  }
  // The tail is given the unit's IV block, not the last ciphertext block, so it does not depend on
  // the CBC part. With no bytes left over the loop inside does not run.
  feedback_tail(ek, iv, data + full, length - full, encrypt);
}

// The 32-bit sector number fills all four lanes. Sector 0x01020304 becomes the bytes 04 03 02 01,
// four times over.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i sector_iv(uint32_t sector) {
  return _mm_set1_epi32(static_cast<int>(sector));
}

// Encryption of a run: per batch the CBC chains in lockstep from their IV blocks,
// then each unit's tail with its own IV block.
struct sector_batches {
  // Held by reference, so the schedule must outlive this object; run_units keeps both on its own
  // stack.
  const key_schedule& ek;
  uint8_t* data;
  uint32_t unit_size;
  uint32_t first_sector;
  // Selects the IV source: when true, every unit uses iv and first_sector is not read; when false,
  // iv is not read.
  bool same_iv;
  __m128i iv;

  // k counts units from the start of the run, not of the batch. The sum is 32-bit, so sector
  // numbers wrap to 0 after 0xFFFFFFFF.
  QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE __m128i iv_of(uint32_t k) const {
    return same_iv ? iv : sector_iv(first_sector + k);
  }

  template <uint32_t N>
  QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void run(uint32_t first) {
    uint8_t* batch = data + units_bytes(first, unit_size);
    const uint32_t blocks = unit_size / 16;
    if (blocks != 0) {
      __m128i v[N];
#pragma GCC unroll 9
      for (uint32_t j = 0; j < N; ++j) {
        v[j] = iv_of(first + j);
      }
      aesni::encrypt_chains<N>(ek, v, batch, unit_size, blocks);
    }
    const uint32_t tail = unit_size - 16 * blocks;
    if (tail != 0) {
      for (uint32_t j = 0; j < N; ++j) {
        feedback_tail(ek, iv_of(first + j), batch + units_bytes(j, unit_size) + 16 * std::size_t{blocks},
                      tail, true);
      }
    }
  }
};

// Transforms count consecutive units in place. Callers copy any separate source into data
// beforehand.
QEL_FN_ISA_AESNI QEL_ALWAYS_INLINE void run_units(bool encrypt, const uint8_t* context, uint8_t* data,
                                                  uint32_t unit_size, uint32_t count, uint32_t first_sector,
                                                  bool same_iv, __m128i iv) {
  const key_schedule ek(context);
  if (encrypt) {
    sector_batches body{ek, data, unit_size, first_sector, same_iv, iv};
    aesni::for_each_batch(count, body);
    return;
  }
  // Loaded only when decrypting, as encryption never touches these keys.
  const key_schedule dk(context + decrypt_keys_offset);
  // Units are decrypted one after another: CBC decryption needs only ciphertext for chaining, so
  // blocks within one unit can already run in parallel.
  for (uint32_t k = 0; k < count; ++k) {
    unit(false, ek, dk, same_iv ? iv : sector_iv(first_sector + k), data + units_bytes(k, unit_size),
         unit_size);
  }
}

}  // namespace
}  // namespace qel::disk

extern "C" {

QEL_ASM_CALLEE uint32_t qel_zvaes_aesni_multipass_body(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                       uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_aesni_sectors_body(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                     const uint8_t*, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_aesni_sectors_in_place_body(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                              uint32_t, uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_aesni_with_iv_body(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                     uint32_t, uint32_t, const uint8_t*, uint8_t*);

QEL_ASM_CALLEE QEL_FN_ISA_AESNI uint32_t qel_zvaes_aesni_multipass_body(uint32_t encrypt,
                                                                        const uint8_t* context,
                                                                        uint32_t sector, uint32_t length,
                                                                        uint8_t* data) {
  using namespace qel::disk;
  // Five passes, the whole unit reversed before passes 2 to 5.
  const bool enc = encrypting(encrypt);
  // Both schedules are loaded whatever the direction, because unit takes both and the decrypting
  // tail uses ek.
  const key_schedule ek(context), dk(context + decrypt_keys_offset);
  const __m128i iv = sector_iv(sector);
  // The sequence of passes and reversals reads the same from either end, so decryption undoes
  // encryption with this same loop, only with unit running the other way. Every pass uses the same
  // IV block.
  for (int pass = 0; pass < 5; ++pass) {
    if (pass > 0) {
      reverse_bytes(data, length);
    }
    unit(enc, ek, dk, iv, data, length);
  }
  return 0;
}

QEL_ASM_CALLEE QEL_FN_ISA_AESNI uint32_t qel_zvaes_aesni_sectors_body(
    uint32_t encrypt, const uint8_t* context, uint32_t first_sector, uint32_t sector_size, uint32_t count,
    const uint8_t* source, uint8_t* destination) {
  using namespace qel::disk;
  // Empty requests succeed without touching the key context or either buffer.
  if (sector_size == 0 || count == 0) {
    return 0;
  }
  // The copy comes first because run_units works only in destination; the source is not read again
  // after this.
  copy_units(source, destination, units_bytes(count, sector_size));
  run_units(encrypting(encrypt), context, destination, sector_size, count, first_sector, false,
            _mm_setzero_si128());
  return 0;
}

// Adapts the six-argument in-place form to the general body by passing data as both source and
// destination. It runs no AES instruction itself, so it carries no instruction-set attribute.
QEL_ASM_CALLEE uint32_t qel_zvaes_aesni_sectors_in_place_body(uint32_t encrypt, const uint8_t* context,
                                                              uint32_t first_sector, uint32_t sector_size,
                                                              uint32_t count, uint8_t* data) {
  return qel_zvaes_aesni_sectors_body(encrypt, context, first_sector, sector_size, count, data, data);
}

QEL_ASM_CALLEE QEL_FN_ISA_AESNI uint32_t qel_zvaes_aesni_with_iv_body(uint32_t encrypt,
                                                                      const uint8_t* context, uint32_t iv_len,
                                                                      const uint8_t* iv, uint32_t unit_size,
                                                                      uint32_t count, const uint8_t* source,
                                                                      uint8_t* destination) {
  using namespace qel::disk;
  // This happens before the unit size is checked, so destination has already received the source
  // bytes when the call is refused below.
  copy_units(source, destination, units_bytes(count, unit_size));
  // The first four IV bytes repeated; a shorter (or absent) IV gives zeros.
  uint32_t word = 0;
  // Only four bytes are read however long the IV is. An IV starting 01 02 03 04 yields a block of
  // those four bytes repeated four times.
  if (iv_len >= 4 && iv != nullptr) {
    std::memcpy(&word, iv, 4);
  }
  // A partial last block is accepted only for a single unit: 520 bytes with count 1 runs, while
  // 520 bytes with count 2 returns the error. A count of 0 with such a size is refused too.
  if (count != 1 && unit_size % 16 != 0) {
    return qel::error_disk_unit_size;
  }
  // The first sector of 0 is a placeholder, since the true after it makes every unit use the IV
  // block built here.
  run_units(encrypting(encrypt), context, destination, unit_size, count, 0, true,
            _mm_set1_epi32(static_cast<int>(word)));
  return 0;
}

// The entry points below are defined in assembly by the macros further down, so the compiler
// cannot check these signatures against them. The last uint32_t of the with_iv and _ex forms is
// the flags word, which the bodies do not take.
QEL_ASM_CALLEE uint32_t qel_zvaes_aesni_crypt_sector_multipass(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                               uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_aesni_crypt_sectors(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                      uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_aesni_crypt_with_iv(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                      uint32_t, uint32_t, const uint8_t*, uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_zvaes_aesni_crypt_sector_multipass_ex(uint32_t, const uint8_t*, uint32_t,
                                                                  uint32_t, uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_zvaes_aesni_crypt_sectors_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                         uint32_t, const uint8_t*, uint8_t*, uint32_t);
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
// These share the bodies of the XMM entries and differ only in the register state kept around the
// call.
QEL_ASM_CALLEE uint32_t qel_zvaes_wide_crypt_sector_multipass(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                              uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_wide_crypt_sectors(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                     uint8_t*);
QEL_ASM_CALLEE uint32_t qel_zvaes_wide_crypt_with_iv(uint32_t, const uint8_t*, uint32_t, const uint8_t*,
                                                     uint32_t, uint32_t, const uint8_t*, uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_zvaes_wide_crypt_sector_multipass_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                                 uint8_t*, uint32_t);
QEL_ASM_CALLEE uint32_t qel_zvaes_wide_crypt_sectors_ex(uint32_t, const uint8_t*, uint32_t, uint32_t,
                                                        uint32_t, const uint8_t*, uint8_t*, uint32_t);
#endif

}  // extern "C"

namespace qel::disk {
namespace {

const path_slots xmm_state = {
    .name = "AES-NI",
    .crypt_sector_multipass = qel_zvaes_aesni_crypt_sector_multipass,
    .crypt_sectors = qel_zvaes_aesni_crypt_sectors,
    .crypt_with_iv = qel_zvaes_aesni_crypt_with_iv,
    .crypt_sector_multipass_ex = qel_zvaes_aesni_crypt_sector_multipass_ex,
    .crypt_sectors_ex = qel_zvaes_aesni_crypt_sectors_ex,
};
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
const path_slots wide_state = {
    .name = "AES-NI, full-width vector state",
    .crypt_sector_multipass = qel_zvaes_wide_crypt_sector_multipass,
    .crypt_sectors = qel_zvaes_wide_crypt_sectors,
    .crypt_with_iv = qel_zvaes_wide_crypt_with_iv,
    .crypt_sector_multipass_ex = qel_zvaes_wide_crypt_sector_multipass_ex,
    .crypt_sectors_ex = qel_zvaes_wide_crypt_sectors_ex,
};
#endif

}  // namespace

const path_slots* zvaes_aesni() noexcept {
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
  if (wide_vector_state_available()) {
    return &wide_state;
  }
#endif
  return &xmm_state;
}

}  // namespace qel::disk

#else

namespace qel::disk {
const path_slots* zvaes_aesni() noexcept { return nullptr; }
}  // namespace qel::disk

#endif
