// SHA-256 compression on the x86 SHA extensions (SHA256RNDS2, SHA256MSG1/2). The
// functions carry their instruction set in a target attribute, so the rest of the
// library builds for the baseline and this code runs only where
// sha256_shani_available() answers true.
#include "assurance/sha256.h"
#include "assurance/sha256_constants.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "core/isa_target.h"

namespace qel {
namespace {

constexpr const auto& k = sha256_round_constants;

// Four rounds of group G (rounds 4G to 4G+3). `cur` holds W[4G..4G+3]; `next`
// and `prev` are the schedule words of groups G+1 and G+3 (mod 4) in the ring of
// four registers. Groups 3 to 14 finish the words of group G+1 (SHA256MSG2);
// groups 1 to 12 start those of group G+3 (SHA256MSG1).
template <int G>
QEL_FN_ISA_SHANI QEL_ALWAYS_INLINE void quad(__m128i& abef, __m128i& cdgh, __m128i& cur, __m128i& next,
                                             __m128i& prev) {
  __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(k + 4 * G)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, msg);
  if constexpr (G >= 3 && G <= 14) {
    next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4));
    next = _mm_sha256msg2_epu32(next, cur);
  }
  msg = _mm_shuffle_epi32(msg, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, msg);
  if constexpr (G >= 1 && G <= 12) {
    prev = _mm_sha256msg1_epu32(prev, cur);
  }
}

}  // namespace

QEL_FN_ISA_SHANI void sha256_blocks_shani(uint32_t h[8], const uint8_t* data, std::size_t blocks) noexcept {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The instructions keep the state as ABEF and CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);       // CDAB
  __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);  // EFGH
  __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);

  while (blocks-- > 0) {
    const __m128i abef_in = abef;
    const __m128i cdgh_in = cdgh;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), byte_swap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), byte_swap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), byte_swap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), byte_swap);
    quad<0>(abef, cdgh, m0, m1, m3);
    quad<1>(abef, cdgh, m1, m2, m0);
    quad<2>(abef, cdgh, m2, m3, m1);
    quad<3>(abef, cdgh, m3, m0, m2);
    quad<4>(abef, cdgh, m0, m1, m3);
    quad<5>(abef, cdgh, m1, m2, m0);
    quad<6>(abef, cdgh, m2, m3, m1);
    quad<7>(abef, cdgh, m3, m0, m2);
    quad<8>(abef, cdgh, m0, m1, m3);
    quad<9>(abef, cdgh, m1, m2, m0);
    quad<10>(abef, cdgh, m2, m3, m1);
    quad<11>(abef, cdgh, m3, m0, m2);
    quad<12>(abef, cdgh, m0, m1, m3);
    quad<13>(abef, cdgh, m1, m2, m0);
    quad<14>(abef, cdgh, m2, m3, m1);
    quad<15>(abef, cdgh, m3, m0, m2);
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
    data += 64;
  }

  tmp = _mm_shuffle_epi32(abef, 0x1B);                                                 // FEBA
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);                                                // DCHG
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(tmp, cdgh, 0xF0));   // DCBA
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(cdgh, tmp, 8));  // HGFE
}

}  // namespace qel

#else

namespace qel {
void sha256_blocks_shani(uint32_t h[8], const uint8_t* data, std::size_t blocks) noexcept {
  sha256_blocks_portable(h, data, blocks);
}
}  // namespace qel

#endif
