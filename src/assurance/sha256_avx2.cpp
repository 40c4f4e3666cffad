// SHA-256 compression with the message schedule of two blocks computed at once in
// AVX2 registers (one block per 128-bit lane) and the rounds in scalar code with
// the BMI2 rotate (RORX), for processors without the SHA extensions. The
// functions carry their instruction set in a target attribute; they run only where
// sha256_avx2_available() answers true.
#include "assurance/sha256.h"
#include "assurance/sha256_constants.h"
#include "assurance/sha256_round.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "core/isa_target.h"
#include "core/secure_wipe.h"

namespace qel {
namespace {

constexpr const auto& k = sha256_round_constants;

template <int N>
QEL_FN_ISA_AVX2_BMI2 QEL_ALWAYS_INLINE __m256i rotr_v(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, N), _mm256_slli_epi32(x, 32 - N));
}

QEL_FN_ISA_AVX2_BMI2 QEL_ALWAYS_INLINE __m256i sigma0_v(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(rotr_v<7>(x), rotr_v<18>(x)), _mm256_srli_epi32(x, 3));
}

QEL_FN_ISA_AVX2_BMI2 QEL_ALWAYS_INLINE __m256i sigma1_v(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(rotr_v<17>(x), rotr_v<19>(x)), _mm256_srli_epi32(x, 10));
}

QEL_FN_ISA_AVX2_BMI2 QEL_ALWAYS_INLINE void store_wk(uint32_t wk[2][64], int t, __m256i w) {
  const __m256i kt = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(k + t)));
  const __m256i sum = _mm256_add_epi32(w, kt);
  _mm_store_si128(reinterpret_cast<__m128i*>(wk[0] + t), _mm256_castsi256_si128(sum));
  _mm_store_si128(reinterpret_cast<__m128i*>(wk[1] + t), _mm256_extracti128_si256(sum, 1));
}

// W[t] + K[t] for t = 0..63 of block a into wk[0] and of block b into wk[1]
// (FIPS 180-4, 6.2.2 step 1), four words per register lane at a time. The two
// lower words of each group need sigma1 of the previous group's upper two; the
// upper two need sigma1 of the lower two just made.
QEL_FN_ISA_AVX2_BMI2 void schedule_two(const uint8_t* a, const uint8_t* b, uint32_t wk[2][64]) {
  const __m256i byte_swap =
      _mm256_broadcastsi128_si256(_mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL));
  __m256i x[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 * i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
    x[i] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), byte_swap);
  }
  for (int i = 0; i < 4; ++i) {
    store_wk(wk, 4 * i, x[i]);
  }
  for (int t = 16; t < 64; t += 4) {
    const __m256i w16 = x[0];                               // W[t-16 .. t-13]
    const __m256i w15 = _mm256_alignr_epi8(x[1], x[0], 4);  // W[t-15 .. t-12]
    const __m256i w7 = _mm256_alignr_epi8(x[3], x[2], 4);   // W[t-7 .. t-4]
    __m256i w = _mm256_add_epi32(_mm256_add_epi32(w16, sigma0_v(w15)), w7);
    w = _mm256_add_epi32(w,
                         _mm256_srli_si256(sigma1_v(x[3]), 8));  // sigma1(W[t-2], W[t-1]) into the lower two
    w = _mm256_add_epi32(w, _mm256_slli_si256(sigma1_v(w), 8));  // sigma1(W[t], W[t+1]) into the upper two
    x[0] = x[1];
    x[1] = x[2];
    x[2] = x[3];
    x[3] = w;
    store_wk(wk, t, w);
  }
}

// FIPS 180-4, 6.2.2 steps 2 to 4, on a precomputed W + K.
QEL_FN_ISA_AVX2_BMI2 void rounds(uint32_t h[8], const uint32_t wk[64]) {
  sha256_rounds(h, [wk](int t) { return wk[t]; });
}

}  // namespace

QEL_FN_ISA_AVX2_BMI2 void sha256_blocks_avx2(uint32_t h[8], const uint8_t* data,
                                             std::size_t blocks) noexcept {
  alignas(16) uint32_t wk[2][64];
  while (blocks >= 2) {
    schedule_two(data, data + 64, wk);
    rounds(h, wk[0]);
    rounds(h, wk[1]);
    data += 128;
    blocks -= 2;
  }
  if (blocks == 1) {
    schedule_two(data, data, wk);
    rounds(h, wk[0]);
  }
  _mm256_zeroupper();
  secure_wipe(wk, sizeof wk);
}

}  // namespace qel

#else

namespace qel {
void sha256_blocks_avx2(uint32_t h[8], const uint8_t* data, std::size_t blocks) noexcept {
  sha256_blocks_portable(h, data, blocks);
}
}  // namespace qel

#endif
