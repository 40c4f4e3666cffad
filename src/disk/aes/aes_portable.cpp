// AES-256 with 32-bit round tables. Each state column is held as a little-endian word
// (row 0 in the low byte), so round keys are stored as plain bytes in FIPS 197 order.
#include "disk/aes/aes_portable.h"

#include <array>
#include <bit>
#include <cstring>

#include "core/byte_order.h"
#include "core/secure_wipe.h"

namespace qel::disk::aes_portable {
namespace {

constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00)); }

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) {
      r ^= a;
    }
    a = xtime(a);
    b >>= 1;
  }
  return r;
}

// FIPS 197, 5.1.1: multiplicative inverse in GF(2^8) followed by the affine map. The
// inverse comes from powers of the generator 3: inv(3^k) = 3^(255 - k).
constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> power{};
  std::array<uint8_t, 256> log{};
  uint8_t p = 1;
  for (int k = 0; k < 255; ++k) {
    power[k] = p;
    log[p] = static_cast<uint8_t>(k);
    p = static_cast<uint8_t>(p ^ xtime(p));  // times 3
  }
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    uint8_t b = x == 0 ? 0 : power[(255 - log[x]) % 255];
    uint8_t r = 0x63;
    for (int i = 0; i < 5; ++i) {
      r ^= b;
      b = static_cast<uint8_t>((b << 1) | (b >> 7));
    }
    s[x] = r;
  }
  return s;
}

constexpr std::array<uint8_t, 256> make_inverse(const std::array<uint8_t, 256>& s) {
  std::array<uint8_t, 256> inv{};
  for (int x = 0; x < 256; ++x) {
    inv[s[x]] = static_cast<uint8_t>(x);
  }
  return inv;
}

constexpr uint32_t column(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
  return uint32_t{r0} | uint32_t{r1} << 8 | uint32_t{r2} << 16 | uint32_t{r3} << 24;
}

constexpr std::array<uint8_t, 256> sbox = make_sbox();
constexpr std::array<uint8_t, 256> inv_sbox = make_inverse(sbox);

// te[r][x]: SubBytes of x times column r of MixColumns; td likewise for InvSubBytes
// and InvMixColumns. Table r is table 0 rotated left by 8r bits.
struct round_tables {
  uint32_t te[4][256];
  uint32_t td[4][256];
};

constexpr round_tables make_tables() {
  round_tables t{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = sbox[x];
    const uint8_t i = inv_sbox[x];
    const uint32_t e = column(gf_mul(s, 2), s, s, gf_mul(s, 3));
    const uint32_t d = column(gf_mul(i, 14), gf_mul(i, 9), gf_mul(i, 13), gf_mul(i, 11));
    for (int r = 0; r < 4; ++r) {
      t.te[r][x] = std::rotl(e, 8 * r);
      t.td[r][x] = std::rotl(d, 8 * r);
    }
  }
  return t;
}

alignas(64) constexpr round_tables tables = make_tables();

inline uint8_t byte_of(uint32_t w, int r) { return static_cast<uint8_t>(w >> (8 * r)); }

inline uint32_t sub_word(uint32_t w) {
  return column(sbox[byte_of(w, 0)], sbox[byte_of(w, 1)], sbox[byte_of(w, 2)], sbox[byte_of(w, 3)]);
}

// InvMixColumns of one column: td includes InvSubBytes, so undo it with the S-box.
inline uint32_t inv_mix_column(uint32_t w) {
  return tables.td[0][sbox[byte_of(w, 0)]] ^ tables.td[1][sbox[byte_of(w, 1)]] ^
         tables.td[2][sbox[byte_of(w, 2)]] ^ tables.td[3][sbox[byte_of(w, 3)]];
}

using aes_key_context::rounds;

}  // namespace

void expand_key(const uint8_t key[32], uint8_t context[512]) noexcept {
  // FIPS 197, 5.2, Nk = 8: 60 words.
  uint32_t w[4 * (rounds + 1)];
  for (int i = 0; i < 8; ++i) {
    w[i] = load_le32(key + 4 * i);
  }
  uint8_t rcon = 0x01;
  for (int i = 8; i < 4 * (rounds + 1); ++i) {
    uint32_t t = w[i - 1];
    if (i % 8 == 0) {
      t = sub_word(std::rotr(t, 8)) ^ rcon;  // RotWord moves byte 1 to row 0
      rcon = xtime(rcon);
    } else if (i % 8 == 4) {
      t = sub_word(t);
    }
    w[i] = w[i - 8] ^ t;
  }
  for (int i = 0; i < 4 * (rounds + 1); ++i) {
    store_le32(context + 4 * i, w[i]);
  }
  // FIPS 197, 5.3.5: the inverse cipher's schedule is the reversed one with
  // InvMixColumns applied to the round keys of rounds 1 to Nr - 1.
  uint8_t* dk = context + aes_key_context::decrypt_keys_offset;
  for (int round = 0; round <= rounds; ++round) {
    const uint32_t* source = w + 4 * (rounds - round);
    for (int c = 0; c < 4; ++c) {
      const uint32_t v = (round == 0 || round == rounds) ? source[c] : inv_mix_column(source[c]);
      store_le32(dk + 16 * round + 4 * c, v);
    }
  }
  qel::secure_wipe(w, sizeof w);
}

void encrypt_block(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) noexcept {
  const uint8_t* rk = context;
  uint32_t s0 = load_le32(in) ^ load_le32(rk);
  uint32_t s1 = load_le32(in + 4) ^ load_le32(rk + 4);
  uint32_t s2 = load_le32(in + 8) ^ load_le32(rk + 8);
  uint32_t s3 = load_le32(in + 12) ^ load_le32(rk + 12);
  const auto& te = tables.te;
  // ShiftRows: row r of output column c comes from input column c + r.
  for (int round = 1; round < rounds; ++round) {
    rk += 16;
    const uint32_t t0 = te[0][byte_of(s0, 0)] ^ te[1][byte_of(s1, 1)] ^ te[2][byte_of(s2, 2)] ^
                        te[3][byte_of(s3, 3)] ^ load_le32(rk);
    const uint32_t t1 = te[0][byte_of(s1, 0)] ^ te[1][byte_of(s2, 1)] ^ te[2][byte_of(s3, 2)] ^
                        te[3][byte_of(s0, 3)] ^ load_le32(rk + 4);
    const uint32_t t2 = te[0][byte_of(s2, 0)] ^ te[1][byte_of(s3, 1)] ^ te[2][byte_of(s0, 2)] ^
                        te[3][byte_of(s1, 3)] ^ load_le32(rk + 8);
    const uint32_t t3 = te[0][byte_of(s3, 0)] ^ te[1][byte_of(s0, 1)] ^ te[2][byte_of(s1, 2)] ^
                        te[3][byte_of(s2, 3)] ^ load_le32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 16;
  store_le32(out,
             column(sbox[byte_of(s0, 0)], sbox[byte_of(s1, 1)], sbox[byte_of(s2, 2)], sbox[byte_of(s3, 3)]) ^
                 load_le32(rk));
  store_le32(out + 4,
             column(sbox[byte_of(s1, 0)], sbox[byte_of(s2, 1)], sbox[byte_of(s3, 2)], sbox[byte_of(s0, 3)]) ^
                 load_le32(rk + 4));
  store_le32(out + 8,
             column(sbox[byte_of(s2, 0)], sbox[byte_of(s3, 1)], sbox[byte_of(s0, 2)], sbox[byte_of(s1, 3)]) ^
                 load_le32(rk + 8));
  store_le32(out + 12,
             column(sbox[byte_of(s3, 0)], sbox[byte_of(s0, 1)], sbox[byte_of(s1, 2)], sbox[byte_of(s2, 3)]) ^
                 load_le32(rk + 12));
}

void decrypt_block(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) noexcept {
  const uint8_t* rk = context + aes_key_context::decrypt_keys_offset;
  uint32_t s0 = load_le32(in) ^ load_le32(rk);
  uint32_t s1 = load_le32(in + 4) ^ load_le32(rk + 4);
  uint32_t s2 = load_le32(in + 8) ^ load_le32(rk + 8);
  uint32_t s3 = load_le32(in + 12) ^ load_le32(rk + 12);
  const auto& td = tables.td;
  // InvShiftRows: row r of output column c comes from input column c - r.
  for (int round = 1; round < rounds; ++round) {
    rk += 16;
    const uint32_t t0 = td[0][byte_of(s0, 0)] ^ td[1][byte_of(s3, 1)] ^ td[2][byte_of(s2, 2)] ^
                        td[3][byte_of(s1, 3)] ^ load_le32(rk);
    const uint32_t t1 = td[0][byte_of(s1, 0)] ^ td[1][byte_of(s0, 1)] ^ td[2][byte_of(s3, 2)] ^
                        td[3][byte_of(s2, 3)] ^ load_le32(rk + 4);
    const uint32_t t2 = td[0][byte_of(s2, 0)] ^ td[1][byte_of(s1, 1)] ^ td[2][byte_of(s0, 2)] ^
                        td[3][byte_of(s3, 3)] ^ load_le32(rk + 8);
    const uint32_t t3 = td[0][byte_of(s3, 0)] ^ td[1][byte_of(s2, 1)] ^ td[2][byte_of(s1, 2)] ^
                        td[3][byte_of(s0, 3)] ^ load_le32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 16;
  const auto& is = inv_sbox;
  store_le32(out, column(is[byte_of(s0, 0)], is[byte_of(s3, 1)], is[byte_of(s2, 2)], is[byte_of(s1, 3)]) ^
                      load_le32(rk));
  store_le32(out + 4, column(is[byte_of(s1, 0)], is[byte_of(s0, 1)], is[byte_of(s3, 2)], is[byte_of(s2, 3)]) ^
                          load_le32(rk + 4));
  store_le32(out + 8, column(is[byte_of(s2, 0)], is[byte_of(s1, 1)], is[byte_of(s0, 2)], is[byte_of(s3, 3)]) ^
                          load_le32(rk + 8));
  store_le32(out + 12,
             column(is[byte_of(s3, 0)], is[byte_of(s2, 1)], is[byte_of(s1, 2)], is[byte_of(s0, 3)]) ^
                 load_le32(rk + 12));
}

}  // namespace qel::disk::aes_portable
