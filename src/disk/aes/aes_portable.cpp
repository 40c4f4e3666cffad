// Bitsliced AES-256. Bit 16 * lane + i of word j is bit j of byte i of that lane's
// block, bytes in FIPS 197 order (i = 4 * column + row), so ShiftRows and the column
// rotations of MixColumns are masked shifts within each 16-bit lane.
#include "disk/aes/aes_portable.h"

#include <bit>
#include <cstring>

#include "core/byte_order.h"
#include "core/secure_wipe.h"

namespace qel::disk::aes_portable {
namespace {

using aes_key_context::rounds;
using state = uint64_t[8];

// The round steps are small and called per word; inlined, the state stays in registers.
#define QEL_AES_INLINE [[gnu::always_inline]] inline

// A 16-bit lane pattern in every lane.
constexpr uint64_t every_lane(uint64_t pattern) { return pattern * 0x0001000100010001ULL; }

// Boyar and Peralta, "A depth-16 circuit for the AES S-box" (2011): top linear
// transform, shared non-linear middle, bottom linear transform. U0 and S0 are the
// most significant bits.
QEL_AES_INLINE void sub_bytes(uint64_t q[8]) noexcept {
  const uint64_t u0 = q[7], u1 = q[6], u2 = q[5], u3 = q[4];
  const uint64_t u4 = q[3], u5 = q[2], u6 = q[1], u7 = q[0];

  const uint64_t t1 = u0 ^ u3;
  const uint64_t t2 = u0 ^ u5;
  const uint64_t t3 = u0 ^ u6;
  const uint64_t t4 = u3 ^ u5;
  const uint64_t t5 = u4 ^ u6;
  const uint64_t t6 = t1 ^ t5;
  const uint64_t t7 = u1 ^ u2;
  const uint64_t t8 = u7 ^ t6;
  const uint64_t t9 = u7 ^ t7;
  const uint64_t t10 = t6 ^ t7;
  const uint64_t t11 = u1 ^ u5;
  const uint64_t t12 = u2 ^ u5;
  const uint64_t t13 = t3 ^ t4;
  const uint64_t t14 = t6 ^ t11;
  const uint64_t t15 = t5 ^ t11;
  const uint64_t t16 = t5 ^ t12;
  const uint64_t t17 = t9 ^ t16;
  const uint64_t t18 = u3 ^ u7;
  const uint64_t t19 = t7 ^ t18;
  const uint64_t t20 = t1 ^ t19;
  const uint64_t t21 = u6 ^ u7;
  const uint64_t t22 = t7 ^ t21;
  const uint64_t t23 = t2 ^ t22;
  const uint64_t t24 = t2 ^ t10;
  const uint64_t t25 = t20 ^ t17;
  const uint64_t t26 = t3 ^ t16;
  const uint64_t t27 = t1 ^ t12;

  const uint64_t m1 = t13 & t6;
  const uint64_t m2 = t23 & t8;
  const uint64_t m3 = t14 ^ m1;
  const uint64_t m4 = t19 & u7;
  const uint64_t m5 = m4 ^ m1;
  const uint64_t m6 = t3 & t16;
  const uint64_t m7 = t22 & t9;
  const uint64_t m8 = t26 ^ m6;
  const uint64_t m9 = t20 & t17;
  const uint64_t m10 = m9 ^ m6;
  const uint64_t m11 = t1 & t15;
  const uint64_t m12 = t4 & t27;
  const uint64_t m13 = m12 ^ m11;
  const uint64_t m14 = t2 & t10;
  const uint64_t m15 = m14 ^ m11;
  const uint64_t m16 = m3 ^ m2;
  const uint64_t m17 = m5 ^ t24;
  const uint64_t m18 = m8 ^ m7;
  const uint64_t m19 = m10 ^ m15;
  const uint64_t m20 = m16 ^ m13;
  const uint64_t m21 = m17 ^ m15;
  const uint64_t m22 = m18 ^ m13;
  const uint64_t m23 = m19 ^ t25;
  const uint64_t m24 = m22 ^ m23;
  const uint64_t m25 = m22 & m20;
  const uint64_t m26 = m21 ^ m25;
  const uint64_t m27 = m20 ^ m21;
  const uint64_t m28 = m23 ^ m25;
  const uint64_t m29 = m28 & m27;
  const uint64_t m30 = m26 & m24;
  const uint64_t m31 = m20 & m23;
  const uint64_t m32 = m27 & m31;
  const uint64_t m33 = m27 ^ m25;
  const uint64_t m34 = m21 & m22;
  const uint64_t m35 = m24 & m34;
  const uint64_t m36 = m24 ^ m25;
  const uint64_t m37 = m21 ^ m29;
  const uint64_t m38 = m32 ^ m33;
  const uint64_t m39 = m23 ^ m30;
  const uint64_t m40 = m35 ^ m36;
  const uint64_t m41 = m38 ^ m40;
  const uint64_t m42 = m37 ^ m39;
  const uint64_t m43 = m37 ^ m38;
  const uint64_t m44 = m39 ^ m40;
  const uint64_t m45 = m42 ^ m41;
  const uint64_t m46 = m44 & t6;
  const uint64_t m47 = m40 & t8;
  const uint64_t m48 = m39 & u7;
  const uint64_t m49 = m43 & t16;
  const uint64_t m50 = m38 & t9;
  const uint64_t m51 = m37 & t17;
  const uint64_t m52 = m42 & t15;
  const uint64_t m53 = m45 & t27;
  const uint64_t m54 = m41 & t10;
  const uint64_t m55 = m44 & t13;
  const uint64_t m56 = m40 & t23;
  const uint64_t m57 = m39 & t19;
  const uint64_t m58 = m43 & t3;
  const uint64_t m59 = m38 & t22;
  const uint64_t m60 = m37 & t20;
  const uint64_t m61 = m42 & t1;
  const uint64_t m62 = m45 & t4;
  const uint64_t m63 = m41 & t2;

  const uint64_t l0 = m61 ^ m62;
  const uint64_t l1 = m50 ^ m56;
  const uint64_t l2 = m46 ^ m48;
  const uint64_t l3 = m47 ^ m55;
  const uint64_t l4 = m54 ^ m58;
  const uint64_t l5 = m49 ^ m61;
  const uint64_t l6 = m62 ^ l5;
  const uint64_t l7 = m46 ^ l3;
  const uint64_t l8 = m51 ^ m59;
  const uint64_t l9 = m52 ^ m53;
  const uint64_t l10 = m53 ^ l4;
  const uint64_t l11 = m60 ^ l2;
  const uint64_t l12 = m48 ^ m51;
  const uint64_t l13 = m50 ^ l0;
  const uint64_t l14 = m52 ^ m61;
  const uint64_t l15 = m55 ^ l1;
  const uint64_t l16 = m56 ^ l0;
  const uint64_t l17 = m57 ^ l1;
  const uint64_t l18 = m58 ^ l8;
  const uint64_t l19 = m63 ^ l4;
  const uint64_t l20 = l0 ^ l1;
  const uint64_t l21 = l1 ^ l7;
  const uint64_t l22 = l3 ^ l12;
  const uint64_t l23 = l18 ^ l2;
  const uint64_t l24 = l15 ^ l9;
  const uint64_t l25 = l6 ^ l10;
  const uint64_t l26 = l7 ^ l9;
  const uint64_t l27 = l8 ^ l10;
  const uint64_t l28 = l11 ^ l14;
  const uint64_t l29 = l11 ^ l17;

  q[7] = l6 ^ l24;
  q[6] = ~(l16 ^ l26);
  q[5] = ~(l19 ^ l28);
  q[4] = l6 ^ l21;
  q[3] = l20 ^ l22;
  q[2] = l25 ^ l29;
  q[1] = ~(l13 ^ l27);
  q[0] = ~(l6 ^ l23);
}

// The inverse of the S-box's affine map (FIPS 197, 5.3.2): b_i ^= b_(i+2) ^ b_(i+5) ^
// b_(i+7) with the constant 0x05, i.e. rotl(b, 1) ^ rotl(b, 3) ^ rotl(b, 6) ^ 0x05.
QEL_AES_INLINE void inverse_affine(uint64_t q[8]) noexcept {
  const uint64_t q0 = q[0], q1 = q[1], q2 = q[2], q3 = q[3], q4 = q[4], q5 = q[5], q6 = q[6], q7 = q[7];
  q[0] = ~(q7 ^ q5 ^ q2);
  q[1] = q0 ^ q6 ^ q3;
  q[2] = ~(q1 ^ q7 ^ q4);
  q[3] = q2 ^ q0 ^ q5;
  q[4] = q3 ^ q1 ^ q6;
  q[5] = q4 ^ q2 ^ q7;
  q[6] = q5 ^ q3 ^ q0;
  q[7] = q6 ^ q4 ^ q1;
}

// S(x) = A(x^-1), so x^-1 = A^-1(S(x)) and S^-1(y) = (A^-1(y))^-1.
QEL_AES_INLINE void inv_sub_bytes(uint64_t q[8]) noexcept {
  inverse_affine(q);
  sub_bytes(q);
  inverse_affine(q);
}

// Byte i of the result takes the row r of byte i from column c + shift (mod 4).
QEL_AES_INLINE uint64_t shift_rows_word(uint64_t x) noexcept {
  return (x & every_lane(0x1111)) | ((x >> 4) & every_lane(0x0222)) | ((x << 12) & every_lane(0x2000)) |
         ((x >> 8) & every_lane(0x0044)) | ((x << 8) & every_lane(0x4400)) | ((x << 4) & every_lane(0x8880)) |
         ((x >> 12) & every_lane(0x0008));
}

QEL_AES_INLINE uint64_t inv_shift_rows_word(uint64_t x) noexcept {
  return (x & every_lane(0x1111)) | ((x << 4) & every_lane(0x2220)) | ((x >> 12) & every_lane(0x0002)) |
         ((x >> 8) & every_lane(0x0044)) | ((x << 8) & every_lane(0x4400)) | ((x >> 4) & every_lane(0x0888)) |
         ((x << 12) & every_lane(0x8000));
}

// Row r of the result takes row r + k of the same column.
QEL_AES_INLINE uint64_t rotate_rows_1(uint64_t x) noexcept {
  return ((x >> 1) & every_lane(0x7777)) | ((x << 3) & every_lane(0x8888));
}
QEL_AES_INLINE uint64_t rotate_rows_2(uint64_t x) noexcept {
  return ((x >> 2) & every_lane(0x3333)) | ((x << 2) & every_lane(0xCCCC));
}

// Multiplication by x (02) in GF(2^8) mod x^8 + x^4 + x^3 + x + 1, bitsliced.
QEL_AES_INLINE void xtime(const uint64_t in[8], uint64_t out[8]) noexcept {
  const uint64_t top = in[7];
  out[7] = in[6];
  out[6] = in[5];
  out[5] = in[4];
  out[4] = in[3] ^ top;
  out[3] = in[2] ^ top;
  out[2] = in[1];
  out[1] = in[0] ^ top;
  out[0] = top;
}

// out_r = 02 a_r ^ 03 a_(r+1) ^ a_(r+2) ^ a_(r+3) = 02 (a_r ^ a_(r+1)) ^ a_(r+1) ^ rot2(a_r ^ a_(r+1)).
QEL_AES_INLINE void mix_columns(uint64_t q[8]) noexcept {
  uint64_t t[8], r1[8], doubled[8];
  for (int j = 0; j < 8; ++j) {
    r1[j] = rotate_rows_1(q[j]);
    t[j] = q[j] ^ r1[j];
  }
  xtime(t, doubled);
  for (int j = 0; j < 8; ++j) {
    q[j] = doubled[j] ^ r1[j] ^ rotate_rows_2(t[j]);
  }
}

// InvMixColumns = MixColumns after a_r ^= 04 (a_r ^ a_(r+2)).
QEL_AES_INLINE void inv_mix_columns(uint64_t q[8]) noexcept {
  uint64_t d[8], twice[8], four[8];
  for (int j = 0; j < 8; ++j) {
    d[j] = q[j] ^ rotate_rows_2(q[j]);
  }
  xtime(d, twice);
  xtime(twice, four);
  for (int j = 0; j < 8; ++j) {
    q[j] ^= four[j];
  }
  mix_columns(q);
}

QEL_AES_INLINE void add_round_key(uint64_t q[8], const uint64_t k[8]) noexcept {
  for (int j = 0; j < 8; ++j) {
    q[j] ^= k[j];
  }
}

// Transposes the 8 x 8 bit matrix of a word's bytes: bit c of byte r becomes bit r of
// byte c (three swaps of 1-, 2- and 4-bit blocks).
uint64_t transpose_8x8(uint64_t x) noexcept {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAULL;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCULL;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ULL;
  x ^= t ^ (t << 28);
  return x;
}

// n blocks (at most lanes) into the bitsliced state; the other lanes are zero. Byte
// j of the transposed eight bytes 8m to 8m + 7 is byte m of word j.
void pack(const uint8_t* in, std::size_t n, uint64_t q[8]) noexcept {
  for (int j = 0; j < 8; ++j) {
    q[j] = 0;
  }
  for (std::size_t m = 0; m < 2 * n; ++m) {
    const uint64_t t = transpose_8x8(load_le64(in + 8 * m));
    for (int j = 0; j < 8; ++j) {
      q[j] |= ((t >> (8 * j)) & 0xFF) << (8 * m);
    }
  }
}

void unpack(const uint64_t q[8], std::size_t n, uint8_t* out) noexcept {
  for (std::size_t m = 0; m < 2 * n; ++m) {
    uint64_t t = 0;
    for (int j = 0; j < 8; ++j) {
      t |= ((q[j] >> (8 * m)) & 0xFF) << (8 * j);
    }
    store_le64(out + 8 * m, transpose_8x8(t));
  }
}

void load_schedule(const uint8_t* keys, bitsliced_schedule& schedule) noexcept {
  for (int round = 0; round <= rounds; ++round) {
    uint64_t* k = schedule.round[round];
    pack(keys + 16 * round, 1, k);
    for (int j = 0; j < 8; ++j) {
      k[j] = every_lane(k[j]);
    }
  }
}

void encrypt_lanes(const bitsliced_schedule& schedule, const uint8_t* in, uint8_t* out,
                   std::size_t n) noexcept {
  state q;
  pack(in, n, q);
  add_round_key(q, schedule.round[0]);
  for (int round = 1; round < rounds; ++round) {
    sub_bytes(q);
    for (uint64_t& w : q) {
      w = shift_rows_word(w);
    }
    mix_columns(q);
    add_round_key(q, schedule.round[round]);
  }
  sub_bytes(q);
  for (uint64_t& w : q) {
    w = shift_rows_word(w);
  }
  add_round_key(q, schedule.round[rounds]);
  unpack(q, n, out);
  secure_wipe(q, sizeof q);
}

// The equivalent inverse cipher: InvSubBytes, InvShiftRows, InvMixColumns and the
// already InvMixColumns-transformed round key.
void decrypt_lanes(const bitsliced_schedule& schedule, const uint8_t* in, uint8_t* out,
                   std::size_t n) noexcept {
  state q;
  pack(in, n, q);
  add_round_key(q, schedule.round[0]);
  for (int round = 1; round < rounds; ++round) {
    inv_sub_bytes(q);
    for (uint64_t& w : q) {
      w = inv_shift_rows_word(w);
    }
    inv_mix_columns(q);
    add_round_key(q, schedule.round[round]);
  }
  inv_sub_bytes(q);
  for (uint64_t& w : q) {
    w = inv_shift_rows_word(w);
  }
  add_round_key(q, schedule.round[rounds]);
  unpack(q, n, out);
  secure_wipe(q, sizeof q);
}

// SubWord (FIPS 197, 5.2) of a column held as a little-endian word.
uint32_t sub_word(uint32_t w) noexcept {
  uint8_t bytes[16] = {};
  store_le32(bytes, w);
  state q;
  pack(bytes, 1, q);
  sub_bytes(q);
  unpack(q, 1, bytes);
  const uint32_t result = load_le32(bytes);
  secure_wipe(q, sizeof q);
  secure_wipe(bytes, sizeof bytes);
  return result;
}

}  // namespace

void expand_key(const uint8_t key[32], uint8_t context[512]) noexcept {
  // FIPS 197, 5.2, Nk = 8: 60 words.
  uint32_t w[4 * (rounds + 1)];
  for (int i = 0; i < 8; ++i) {
    w[i] = load_le32(key + 4 * i);
  }
  uint32_t rcon = 0x01;
  for (int i = 8; i < 4 * (rounds + 1); ++i) {
    uint32_t t = w[i - 1];
    if (i % 8 == 0) {
      t = sub_word(std::rotr(t, 8)) ^ rcon;  // RotWord moves byte 1 to row 0
      rcon <<= 1;                            // 0x01 to 0x40: no reduction for Nk = 8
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
  std::memcpy(dk, context + 16 * rounds, 16);
  std::memcpy(dk + 16 * rounds, context, 16);
  state q;
  for (int round = 1; round < rounds; ++round) {
    pack(context + 16 * (rounds - round), 1, q);
    inv_mix_columns(q);
    unpack(q, 1, dk + 16 * round);
  }
  secure_wipe(q, sizeof q);
  secure_wipe(w, sizeof w);
}

void load_encrypt_schedule(const uint8_t* context, bitsliced_schedule& schedule) noexcept {
  load_schedule(context + aes_key_context::encrypt_keys_offset, schedule);
}

void load_decrypt_schedule(const uint8_t* context, bitsliced_schedule& schedule) noexcept {
  load_schedule(context + aes_key_context::decrypt_keys_offset, schedule);
}

void clear_schedule(bitsliced_schedule& schedule) noexcept { secure_wipe(&schedule, sizeof schedule); }

void encrypt_blocks(const bitsliced_schedule& schedule, const uint8_t* in, uint8_t* out,
                    std::size_t n) noexcept {
  for (; n > 0;) {
    const std::size_t k = n < lanes ? n : lanes;
    encrypt_lanes(schedule, in, out, k);
    in += 16 * k;
    out += 16 * k;
    n -= k;
  }
}

void decrypt_blocks(const bitsliced_schedule& schedule, const uint8_t* in, uint8_t* out,
                    std::size_t n) noexcept {
  for (; n > 0;) {
    const std::size_t k = n < lanes ? n : lanes;
    decrypt_lanes(schedule, in, out, k);
    in += 16 * k;
    out += 16 * k;
    n -= k;
  }
}

void encrypt_block(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) noexcept {
  bitsliced_schedule schedule;
  load_encrypt_schedule(context, schedule);
  encrypt_lanes(schedule, in, out, 1);
  clear_schedule(schedule);
}

void decrypt_block(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) noexcept {
  bitsliced_schedule schedule;
  load_decrypt_schedule(context, schedule);
  decrypt_lanes(schedule, in, out, 1);
  clear_schedule(schedule);
}

}  // namespace qel::disk::aes_portable
