// A deliberately plain model of the chained RC5 sector construction, written from
// its rules without sharing code with the library: bytes to words one at a time,
// every index reduced modulo 32, the register shifted byte by byte.
#ifndef QEL_TESTS_DISK_RC5_REFERENCE_H
#define QEL_TESTS_DISK_RC5_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "disk/constants.h"

namespace qel::test::rc5_ref {

// offset_step is how many key words the subkey window moves between neighbouring blocks of one
// unit. blocks() reduces the sum modulo 32, so a step of -6 from offset 0 gives 26.
struct variant {
  int rounds;
  int offset_step;  // +6 for RC5-18, -6 for RC5-12
};
inline constexpr variant rc5_12{12, -6};
inline constexpr variant rc5_18{18, 6};

// Builds 256 bytes: the key zero-filled to 128 bytes, then the same 128 bytes again. A 37-byte key
// fills bytes 0 to 36 and 128 to 164. Key bytes past 128 are ignored.
inline std::vector<uint8_t> key_area(const std::vector<uint8_t>& key) {
  std::vector<uint8_t> area(256, 0);
  const size_t n = std::min<size_t>(key.size(), 128);
  for (size_t i = 0; i < n; ++i) {
    area[i] = key[i];
    area[128 + i] = key[i];
  }
  return area;
}

inline uint32_t word_at(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put_word(uint8_t* p, uint32_t w) {
  for (int i = 0; i < 4; ++i) {
    p[i] = uint8_t(w >> (8 * i));
  }
}
inline uint32_t rol(uint32_t x, uint32_t y) {
  y %= 32;
  // A zero count returns early because x >> 32 on a 32-bit value is undefined in C++.
  return y == 0 ? x : (x << y) | (x >> (32 - y));
}
inline uint32_t ror(uint32_t x, uint32_t y) {
  y %= 32;
  return y == 0 ? x : (x >> y) | (x << (32 - y));
}

// One block with subkeys S[j] = K[(offset + j) mod 32] and chaining words c.
inline void block(const variant& v, bool encrypt, const std::vector<uint8_t>& area, int offset, uint32_t c[2],
                  uint8_t* p) {
  // The model reads just the first copy of the key, bytes 0 to 127, because the wrap is done by
  // the index in s().
  uint32_t key[32];
  for (int i = 0; i < 32; ++i) {
    key[i] = word_at(&area[4 * i]);
  }
  // RC5-18 asks for s(0) to s(37), more than the 32 key words, so s(32) is s(0) again. Adding 32
  // before the second reduction keeps a negative sum in range.
  auto s = [&](int j) { return key[((offset + j) % 32 + 32) % 32]; };
  uint32_t a = word_at(p);
  uint32_t b = word_at(p + 4);
  if (encrypt) {
    a = (a ^ c[0]) + s(0);
    b = (b ^ c[1]) + s(1);
    for (int i = 1; i <= v.rounds; ++i) {
      a = rol(a ^ b, b) + s(2 * i);
      b = rol(b ^ a, a) + s(2 * i + 1);
    }
    c[0] = a;
    c[1] = b;
  } else {
    // The input ciphertext is kept before a and b are overwritten, since it is the chaining value
    // of the next block.
    const uint32_t ca = a;
    const uint32_t cb = b;
    for (int i = v.rounds; i >= 1; --i) {
      // Encryption computes b last in a round from the new a, so b must be undone first, while a
      // still holds that value.
      b = ror(b - s(2 * i + 1), a) ^ a;
      a = ror(a - s(2 * i), b) ^ b;
    }
    a = (a - s(0)) ^ c[0];
    b = (b - s(1)) ^ c[1];
    c[0] = ca;
    c[1] = cb;
  }
  put_word(p, a);
  put_word(p + 4, b);
}

inline void blocks(const variant& v, bool encrypt, const std::vector<uint8_t>& area, uint32_t first_sector,
                   uint32_t unit_size, uint32_t count, uint8_t* data) {
  if (unit_size == 0 || count == 0) {
    return;
  }
  const uint32_t n = unit_size / 8;
  for (uint32_t k = 0; k < count; ++k) {
    // The sum wraps at 32 bits: a run from 0xFFFFFFFF continues with sectors 0 and 1.
    const uint32_t sector = first_sector + k;
    uint32_t c[2] = {sector, sector ^ qel::disk::sector_iv_mask};
    int offset = 0;
    for (uint32_t j = 0; j < n; ++j) {
      // Blocks are packed by whole blocks, not by unit_size. With unit_size 20, n is 2 and unit k
      // starts at byte 16k.
      block(v, encrypt, area, offset, c, data + 8 * (k * n + j));
      offset = ((offset + v.offset_step) % 32 + 32) % 32;
    }
  }
}

inline void unit(const variant& v, bool encrypt, const std::vector<uint8_t>& area, uint32_t sector,
                 uint8_t* data, uint32_t length) {
  const uint32_t full = length / 8 * 8;
  if (full > 0) {
    blocks(v, encrypt, area, sector, full, 1, data);
  }
  uint8_t r[8];
  std::copy(qel::disk::tail_seed, qel::disk::tail_seed + 8, r);
  for (uint32_t i = full; i < length; ++i) {
    // The register is encrypted in both directions, because decryption has to produce the same
    // mask byte.
    blocks(v, true, area, sector, 8, 1, r);
    const uint8_t in = data[i];
    data[i] = uint8_t(in ^ r[7]);
    // Shifting starts at the top so that no byte is overwritten before it moves; the old r[7]
    // drops out.
    for (int j = 7; j > 0; --j) {
      r[j] = r[j - 1];
    }
    // Ciphertext enters the register either way: the output when encrypting, the saved input when
    // decrypting.
    r[0] = encrypt ? data[i] : in;
  }
}

// Five passes with four reversals between them read the same backwards, so decryption undoes
// encryption by running the same loop with encrypt false.
inline void multipass(const variant& v, bool encrypt, const std::vector<uint8_t>& area, uint32_t sector,
                      uint8_t* data, uint32_t length) {
  for (int pass = 1; pass <= 5; ++pass) {
    if (pass > 1) {
      std::reverse(data, data + length);
    }
    unit(v, encrypt, area, sector, data, length);
  }
}

}  // namespace qel::test::rc5_ref

#endif
