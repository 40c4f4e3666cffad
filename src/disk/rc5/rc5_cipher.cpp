#include "disk/rc5/rc5_cipher.h"

#include <bit>
#include <cstring>

#include "core/byte_order.h"
#include "disk/constants.h"

namespace qel::disk::rc5 {
namespace {

// The key area and the blocks hold little-endian 32-bit words.
// Subkey j of a block whose key offset is o: word (o + j) mod 32 of the key area.
inline uint32_t subkey(const uint8_t* key_area, uint32_t o, uint32_t j) noexcept {
  return load_le32(key_area + 4 * ((o + j) & 31));
}

template <int Rounds>
inline void encrypt_block(const uint8_t* k, uint32_t o, uint32_t& a, uint32_t& b) noexcept {
  a += subkey(k, o, 0);
  b += subkey(k, o, 1);
#pragma GCC unroll 18
  for (uint32_t i = 1; i <= Rounds; ++i) {
    a = std::rotl(a ^ b, static_cast<int>(b & 31)) + subkey(k, o, 2 * i);
    b = std::rotl(b ^ a, static_cast<int>(a & 31)) + subkey(k, o, 2 * i + 1);
  }
}

template <int Rounds>
inline void decrypt_block(const uint8_t* k, uint32_t o, uint32_t& a, uint32_t& b) noexcept {
#pragma GCC unroll 18
  for (uint32_t i = Rounds; i >= 1; --i) {
    b = std::rotr(b - subkey(k, o, 2 * i + 1), static_cast<int>(a & 31)) ^ a;
    a = std::rotr(a - subkey(k, o, 2 * i), static_cast<int>(b & 31)) ^ b;
  }
  a -= subkey(k, o, 0);
  b -= subkey(k, o, 1);
}

// Two independent blocks at once (CBC decryption needs no result of the previous
// block), so that their rotate-and-add chains overlap in the pipeline.
template <int Rounds>
inline void decrypt_two_blocks(const uint8_t* k, uint32_t o0, uint32_t o1, uint32_t& a0, uint32_t& b0,
                               uint32_t& a1, uint32_t& b1) noexcept {
#pragma GCC unroll 18
  for (uint32_t i = Rounds; i >= 1; --i) {
    b0 = std::rotr(b0 - subkey(k, o0, 2 * i + 1), static_cast<int>(a0 & 31)) ^ a0;
    b1 = std::rotr(b1 - subkey(k, o1, 2 * i + 1), static_cast<int>(a1 & 31)) ^ a1;
    a0 = std::rotr(a0 - subkey(k, o0, 2 * i), static_cast<int>(b0 & 31)) ^ b0;
    a1 = std::rotr(a1 - subkey(k, o1, 2 * i), static_cast<int>(b1 & 31)) ^ b1;
  }
  a0 -= subkey(k, o0, 0);
  b0 -= subkey(k, o0, 1);
  a1 -= subkey(k, o1, 0);
  b1 -= subkey(k, o1, 1);
}

}  // namespace

void build_key_area(const uint8_t* key, uint32_t key_len, uint8_t* key_area) noexcept {
  const uint32_t n = key_len < max_key_bytes ? key_len : max_key_bytes;
  // memmove: a caller may hand in a key that already lies in the context.
  std::memmove(key_area, key, n);
  std::memset(key_area + n, 0, max_key_bytes - n);
  std::memcpy(key_area + max_key_bytes, key_area, max_key_bytes);
}

template <class Variant>
void rc5_blocks(bool encrypt, const uint8_t* key_area, uint32_t first_sector, uint32_t unit_size,
                uint32_t count, uint8_t* data) noexcept {
  if (unit_size == 0 || count == 0) {
    return;
  }
  const uint32_t blocks = unit_size / 8;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t s = first_sector + k;
    uint32_t ca = s;
    uint32_t cb = s ^ sector_iv_mask;
    uint32_t o = 0;
    uint32_t n = 0;
    if (!encrypt) {
      for (; n + 2 <= blocks; n += 2, data += 16) {
        const uint32_t o1 = (o + Variant::offset_step) & 31;
        uint32_t a0 = load_le32(data), b0 = load_le32(data + 4);
        uint32_t a1 = load_le32(data + 8), b1 = load_le32(data + 12);
        const uint32_t next_a = a1, next_b = b1;
        const uint32_t prev_a = a0, prev_b = b0;
        decrypt_two_blocks<Variant::rounds>(key_area, o, o1, a0, b0, a1, b1);
        store_le32(data, a0 ^ ca);
        store_le32(data + 4, b0 ^ cb);
        store_le32(data + 8, a1 ^ prev_a);
        store_le32(data + 12, b1 ^ prev_b);
        ca = next_a;
        cb = next_b;
        o = (o1 + Variant::offset_step) & 31;
      }
    }
    for (; n < blocks; ++n, data += 8) {
      uint32_t a = load_le32(data);
      uint32_t b = load_le32(data + 4);
      if (encrypt) {
        a ^= ca;
        b ^= cb;
        encrypt_block<Variant::rounds>(key_area, o, a, b);
        ca = a;
        cb = b;
      } else {
        const uint32_t next_a = a;
        const uint32_t next_b = b;
        decrypt_block<Variant::rounds>(key_area, o, a, b);
        a ^= ca;
        b ^= cb;
        ca = next_a;
        cb = next_b;
      }
      store_le32(data, a);
      store_le32(data + 4, b);
      o = (o + Variant::offset_step) & 31;
    }
  }
}

template <class Variant>
void rc5_unit(bool encrypt, const uint8_t* key_area, uint32_t sector, uint8_t* data,
              uint32_t length) noexcept {
  const uint32_t full = length & ~7u;
  if (full > 0) {
    rc5_blocks<Variant>(encrypt, key_area, sector, full, 1, data);
  }
  // Byte-wise feedback for the partial last block: the register is encrypted as a
  // one-block unit of the same sector, its last byte masks the data byte, and the
  // ciphertext byte is shifted in at its front. As a little-endian 64-bit value
  // (ra low word, rb high word) R[7] is the top byte and the shift is `<< 8`.
  uint32_t ra = load_le32(tail_seed);
  uint32_t rb = load_le32(tail_seed + 4);
  for (uint32_t i = full; i < length; ++i) {
    ra ^= sector;
    rb ^= sector ^ sector_iv_mask;
    encrypt_block<Variant::rounds>(key_area, 0, ra, rb);
    const uint8_t in = data[i];
    const uint8_t out = static_cast<uint8_t>(in ^ (rb >> 24));
    data[i] = out;
    const uint8_t fed = encrypt ? out : in;
    rb = (rb << 8) | (ra >> 24);
    ra = (ra << 8) | fed;
  }
}

template void rc5_blocks<variant_12>(bool, const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*) noexcept;
template void rc5_blocks<variant_18>(bool, const uint8_t*, uint32_t, uint32_t, uint32_t, uint8_t*) noexcept;
template void rc5_unit<variant_12>(bool, const uint8_t*, uint32_t, uint8_t*, uint32_t) noexcept;
template void rc5_unit<variant_18>(bool, const uint8_t*, uint32_t, uint8_t*, uint32_t) noexcept;

}  // namespace qel::disk::rc5
