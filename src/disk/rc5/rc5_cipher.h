// The chained RC5 sector construction of the RC5-12 and RC5-18 disk algorithms.
//
// The round function is RC5-32 (Rivest, "The RC5 Encryption Algorithm", 1994): two
// 32-bit little-endian words per 8-byte block, data-dependent rotations. The
// subkeys are not expanded: the 32 words of the zero-filled key are the subkey
// table, and each block of a unit starts its subkeys a fixed number of words further
// along that table (the offset returns to 0 for every unit).
#ifndef QEL_DISK_RC5_RC5_CIPHER_H
#define QEL_DISK_RC5_RC5_CIPHER_H

#include <cstdint>

namespace qel::disk::rc5 {

/// Size of the key context (`key_area`): the key, zero-filled to 128 bytes, twice.
inline constexpr uint32_t key_area_bytes = 256;
/// Longest key that fits the key area; longer keys are cut to this length.
inline constexpr uint32_t max_key_bytes = 128;

/// RC5-12: 12 rounds, the key offset moves six words back (+26 mod 32) per block.
struct variant_12 {
  static constexpr int rounds = 12;
  static constexpr uint32_t offset_step = 26;
};
/// RC5-18: 18 rounds, the key offset moves six words on per block.
struct variant_18 {
  static constexpr int rounds = 18;
  static constexpr uint32_t offset_step = 6;
};

/// Builds the key area from min(key_len, 128) key bytes (key_len >= 1).
void build_key_area(const uint8_t* key, uint32_t key_len, uint8_t* key_area) noexcept;

/// Chains the whole 8-byte blocks of `count` units in place. The units' blocks are
/// consecutive from `data`: unit k covers blocks k*n to k*n+n-1 with n =
/// unit_size / 8, so with a unit size that is not a multiple of 8 the last
/// count * (unit_size % 8) bytes are left as they are. Unit k chains from
/// (s, s ^ sector_iv_mask) with s = first_sector + k (mod 2^32).
template <class Variant>
void rc5_blocks(bool encrypt, const uint8_t* key_area, uint32_t first_sector, uint32_t unit_size,
                uint32_t count, uint8_t* data) noexcept;

/// One unit of `length` bytes: its whole blocks by rc5_blocks with sector `sector`,
/// then the remaining bytes through the byte-wise feedback register started from
/// the first 8 bytes of tail_seed.
template <class Variant>
void rc5_unit(bool encrypt, const uint8_t* key_area, uint32_t sector, uint8_t* data,
              uint32_t length) noexcept;

extern template void rc5_blocks<variant_12>(bool, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                            uint8_t*) noexcept;
extern template void rc5_blocks<variant_18>(bool, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                            uint8_t*) noexcept;
extern template void rc5_unit<variant_12>(bool, const uint8_t*, uint32_t, uint8_t*, uint32_t) noexcept;
extern template void rc5_unit<variant_18>(bool, const uint8_t*, uint32_t, uint8_t*, uint32_t) noexcept;

}  // namespace qel::disk::rc5

#endif
