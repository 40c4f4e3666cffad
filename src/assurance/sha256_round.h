// The 64 rounds of the SHA-256 compression function (FIPS 180-4, 6.2.2, steps 2 to
// 4), shared by the block functions that compute the rounds in scalar code. Always
// inlined, so each caller compiles them with its own instruction set (the AVX2
// path gets the BMI2 rotate).
#ifndef QEL_ASSURANCE_SHA256_ROUND_H
#define QEL_ASSURANCE_SHA256_ROUND_H

#include <bit>
#include <cstdint>

#include "core/isa_target.h"

namespace qel {

/// Round t on the working variables; wk is W[t] + K[t]. Callers rename the
/// variables from round to round instead of moving them, so only d and h change.
/// Maj(a, b, c) is computed as b ^ ((a ^ b) & (b ^ c)): b ^ c is the previous round's
/// a ^ b (the variables have moved one place since), carried in `bc`, which saves an
/// operation and a live value per round (eight registers in 32-bit x86 code).
QEL_ALWAYS_INLINE void sha256_round(uint32_t a, uint32_t b, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                                    uint32_t& h, uint32_t wk, uint32_t& bc) noexcept {
  const uint32_t t1 = h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + (g ^ (e & (f ^ g))) + wk;
  const uint32_t ab = a ^ b;
  const uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + (b ^ (ab & bc));
  bc = ab;
  d += t1;
  h = t1 + t2;
}

/// Rounds 0 to 63 on the hash words h, then the addition into them. wk(t) gives
/// W[t] + K[t]; it is called once per round, in order, so it may extend the
/// message schedule as it goes.
template <class WordPlusConstant>
QEL_ALWAYS_INLINE void sha256_rounds(uint32_t h[8], WordPlusConstant&& wk) noexcept {
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
  uint32_t bc = b ^ c;
  for (int t = 0; t < 64; t += 8) {
    sha256_round(a, b, d, e, f, g, hh, wk(t), bc);
    sha256_round(hh, a, c, d, e, f, g, wk(t + 1), bc);
    sha256_round(g, hh, b, c, d, e, f, wk(t + 2), bc);
    sha256_round(f, g, a, b, c, d, e, wk(t + 3), bc);
    sha256_round(e, f, hh, a, b, c, d, wk(t + 4), bc);
    sha256_round(d, e, g, hh, a, b, c, wk(t + 5), bc);
    sha256_round(c, d, f, g, hh, a, b, wk(t + 6), bc);
    sha256_round(b, c, e, f, g, hh, a, wk(t + 7), bc);
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

}  // namespace qel

#endif
