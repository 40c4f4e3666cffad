// Round trips through every transform slot of a further disk algorithm's table:
// decrypting with the same arguments must restore the plaintext, for unit lengths
// 0 to 64, 512, 520 and 4096, in place and out of place.
#ifndef QEL_TESTS_DISK_ZVAES_RC5_ROUND_TRIP_H
#define QEL_TESTS_DISK_ZVAES_RC5_ROUND_TRIP_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qel/disk.h"

namespace qel::test {

// Gives 68 lengths. The run from 0 to 64 covers every remainder of a 16-byte block several times;
// 520 is 32 such blocks and 8 bytes over, but a whole number of 8-byte blocks.
inline std::vector<uint32_t> round_trip_lengths() {
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 64; ++n) {
    lengths.push_back(n);
  }
  lengths.insert(lengths.end(), {512, 520, 4096});
  return lengths;
}

// Repeatable test bytes from a linear congruential generator: the same n and seed give the same
// data. Bits 16 to 23 of the state are used because the low bits of such a generator repeat after
// short periods.
inline std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

inline void expect_round_trips(const disk_alg_ops& t, const uint8_t* context, uint32_t block_bytes) {
  for (uint32_t len : round_trip_lengths()) {
    SCOPED_TRACE("length " + std::to_string(len));
    // Three units of plaintext for the multi-unit slots; the single-unit slots use the first. At
    // length 0 the vectors are empty and the calls must still return 0.
    const std::vector<uint8_t> plain = pattern(3 * size_t(len), len);
    const std::vector<uint8_t> unit(plain.begin(), plain.begin() + len);
    const bool changes = len >= 4;  // shorter units may map onto themselves by chance

    std::vector<uint8_t> d = unit;
    EXPECT_EQ(t.crypt_sector_multipass(1, context, 77, len, d.data()), 0u);
    if (changes) {
      EXPECT_NE(d, unit) << "slot 3";
    }
    EXPECT_EQ(t.crypt_sector_multipass(0, context, 77, len, d.data()), 0u);
    EXPECT_EQ(d, unit) << "slot 3";

    d = unit;
    // 0x101 has the low byte 1 and encrypts, 0x100 has the low byte 0 and decrypts. A test of the
    // whole value for zero would encrypt twice and fail below.
    EXPECT_EQ(t.crypt_sector_multipass_ex(0x101, context, 0xFFFFFFFF, len, d.data(), 1), 0u);
    EXPECT_EQ(t.crypt_sector_multipass_ex(0x100, context, 0xFFFFFFFF, len, d.data(), 1), 0u);
    EXPECT_EQ(d, unit) << "slot 8 (only the low byte of encrypt counts)";

    d = plain;
    // Three units from 0xFFFFFFFE on take the sector number past the 32-bit maximum.
    EXPECT_EQ(t.crypt_sectors(1, context, 0xFFFFFFFE, len, 3, d.data()), 0u);
    if (len >= 8) {
      EXPECT_NE(d, plain) << "slot 4";
    }
    EXPECT_EQ(t.crypt_sectors(0, context, 0xFFFFFFFE, len, 3, d.data()), 0u);
    EXPECT_EQ(d, plain) << "slot 4";

    // Different fill bytes, so that output left unwritten does not pass for restored plaintext.
    std::vector<uint8_t> out(plain.size(), 0xEE);
    std::vector<uint8_t> back(plain.size(), 0xDD);
    EXPECT_EQ(t.crypt_sectors_ex(1, context, 5, len, 3, plain.data(), out.data(), 0), 0u);
    EXPECT_EQ(t.crypt_sectors_ex(0, context, 5, len, 3, out.data(), back.data(), 0), 0u);
    EXPECT_EQ(back, plain) << "slot 9";

    const uint8_t iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    // Several units per call need a length of whole blocks. Length 24 gives three units with
    // 8-byte blocks but one with 16-byte blocks; length 0 counts as whole and gives three empty
    // units.
    const uint32_t count = len % block_bytes == 0 ? 3 : 1;
    const std::vector<uint8_t> units(plain.begin(), plain.begin() + size_t(count) * len);
    out.assign(units.size(), 0);
    back.assign(units.size(), 0);
    EXPECT_EQ(t.crypt_with_iv(1, context, 16, iv, len, count, units.data(), out.data(), 0), 0u);
    if (changes) {
      EXPECT_NE(out, units) << "slot 7";
    }
    EXPECT_EQ(t.crypt_with_iv(0, context, 16, iv, len, count, out.data(), back.data(), 0), 0u);
    EXPECT_EQ(back, units) << "slot 7";
    // Source and destination are now the same buffer, and the result must equal the out-of-place
    // ciphertext.
    d = units;
    EXPECT_EQ(t.crypt_with_iv(1, context, 16, iv, len, count, d.data(), d.data(), 0), 0u);
    EXPECT_EQ(d, out) << "slot 7 in place";
  }
}

}  // namespace qel::test

#endif
