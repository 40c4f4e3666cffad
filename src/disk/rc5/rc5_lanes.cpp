/*
 * Runs the chained RC5 sector transform on several units at once, one unit in each 32-bit lane of
 * a YMM or ZMM register. The two lane types wrap the AVX2 and AVX-512 intrinsics under the same
 * names, so that the round code, included once per instruction set in its own namespace, can work
 * with either. Control goes from best_lane_isa, which has to be asked first, to rc5_blocks_lanes,
 * then to the wrapper for the chosen instruction set and on to run_lanes. Without QEL_ISA_X86 only
 * a best_lane_isa that answers false remains.
 */
#include "disk/rc5/rc5_lanes.h"

#include <immintrin.h>

#include <cstddef>

#include "core/byte_order.h"
#include "core/cpu_features.h"
#include "core/isa_target.h"
#include "disk/constants.h"
#include "disk/vector_state.h"

#if defined(QEL_ISA_X86)

// The lane code is compiled under target pragma sections (GCC's target pragma,
// Clang's attribute push) matching these attributes, so that its generic templates (rc5_lanes_rounds.inc)
// carry them too.
#define QEL_FN_ISA_RC5_AVX2 QEL_FN_ISA_AVX2
#define QEL_FN_ISA_RC5_AVX512 QEL_FN_ISA_AVX512F

namespace qel::disk::rc5 {
namespace {

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

// One lane type per instruction set: L 32-bit lanes, the unit's blocks addressed by
// 32-bit word offsets from a base, a mask of the lanes that hold a unit.
struct avx2_lanes {
  static constexpr uint32_t L = 8;
  using v = __m256i;
  using mask = __m256i;
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v set1(uint32_t x) {
    return _mm256_set1_epi32(static_cast<int>(x));
  }
  // setr takes lane 0 first, so lane j holds the value j; lanes_below relies on this.
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v lane_index() {
    return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  }
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v add(v a, v b) { return _mm256_add_epi32(a, b); }
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v sub(v a, v b) { return _mm256_sub_epi32(a, b); }
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v xor_(v a, v b) { return _mm256_xor_si256(a, b); }
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v and_(v a, v b) { return _mm256_and_si256(a, b); }
  // Keeps the low 32 bits of each product, so the result is modulo 2^32.
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v mul(v a, v b) { return _mm256_mullo_epi32(a, b); }
  // x <<< (y mod 32): the shifts by 32 - s give 0 for s = 0.
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v rotl(v x, v y) {
    // Only the low five bits of the count matter: y = 35 gives s = 3, and x is shifted left by 3
    // and right by 29.
    const v s = _mm256_and_si256(y, _mm256_set1_epi32(31));
    return _mm256_or_si256(_mm256_sllv_epi32(x, s),
                           _mm256_srlv_epi32(x, _mm256_sub_epi32(_mm256_set1_epi32(32), s)));
  }
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v rotr(v x, v y) {
    const v s = _mm256_and_si256(y, _mm256_set1_epi32(31));
    return _mm256_or_si256(_mm256_srlv_epi32(x, s),
                           _mm256_sllv_epi32(x, _mm256_sub_epi32(_mm256_set1_epi32(32), s)));
  }
  // The compare is signed and sets a lane to all ones where n exceeds its number: n = 3 selects
  // lanes 0, 1 and 2, and 8 or more selects all. From 2^31 on, n would count as negative and
  // select none.
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE mask lanes_below(uint32_t n) {
    return _mm256_cmpgt_epi32(set1(n), lane_index());
  }
  // The lanes of m whose block index b lies in [0, blocks).
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE mask active(mask m, v b, uint32_t blocks) {
    // andnot inverts its first operand, so this is "not 0 > b" and "blocks > b". With blocks = 4,
    // b = -1 and b = 4 drop out while 0 to 3 stay. The signed compare is enough because a unit of
    // at most 2^20 bytes has at most 2^17 blocks.
    const v in = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), b),
                                     _mm256_cmpgt_epi32(set1(blocks), b));
    return _mm256_and_si256(m, in);
  }
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v select(mask m, v yes, v no) {
    // blendv looks at the top bit of each byte, so a lane of m must be all ones or all zeros, as
    // lanes_below and active produce it.
    return _mm256_blendv_epi8(no, yes, m);
  }
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE v gather(const uint8_t* base, v index, mask m) {
    // Lanes outside m are not read from memory and come back as 0. The scale of 4 makes index
    // count 32-bit words.
    return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(base), index, m,
                                       4);
  }
  // No scatter in AVX2: the active lanes are stored one by one, at their word index.
  QEL_FN_ISA_RC5_AVX2 static QEL_ALWAYS_INLINE void scatter(uint8_t* base, v index, v a, v b, mask m) {
    alignas(32) uint32_t wa[L], wb[L];
    alignas(32) int32_t at[L];
    _mm256_store_si256(reinterpret_cast<__m256i*>(wa), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(wb), b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    // One bit per lane, taken from its sign bit: lanes 0 and 2 active give 0b101.
    const unsigned lanes = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
    for (uint32_t j = 0; j < L; ++j) {
      if ((lanes >> j) & 1) {
        // The signed index is widened before the multiplication by 4, so the product is not cut to
        // 32 bits where pointers are 64 bits wide. The word from a goes to the index and the word
        // from b right after it, as the two halves of one 8-byte block.
        store_le32(base + 4 * static_cast<std::ptrdiff_t>(at[j]), wa[j]);
        store_le32(base + 4 * static_cast<std::ptrdiff_t>(at[j]) + 4, wb[j]);
      }
    }
  }
};

namespace avx2_code {
#include "disk/rc5/rc5_lanes_rounds.inc"
}  // namespace avx2_code

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

// The same operations as avx2_lanes on 16 lanes, with a mask of one bit per lane instead of a full
// vector. The intrinsics used here belong to AVX512F, the one processor feature best_lane_isa
// tests for this path.
struct avx512_lanes {
  static constexpr uint32_t L = 16;
  using v = __m512i;
  using mask = __mmask16;
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v set1(uint32_t x) {
    return _mm512_set1_epi32(static_cast<int>(x));
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v lane_index() {
    return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v add(v a, v b) { return _mm512_add_epi32(a, b); }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v sub(v a, v b) { return _mm512_sub_epi32(a, b); }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v xor_(v a, v b) { return _mm512_xor_si512(a, b); }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v and_(v a, v b) { return _mm512_and_si512(a, b); }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v mul(v a, v b) { return _mm512_mullo_epi32(a, b); }
  // VPROLVD and VPRORVD rotate by the low five bits of each count. (The merge form
  // with every lane selected: the plain intrinsics start from an undefined vector
  // that GCC 12 reports as uninitialised.)
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v rotl(v x, v y) {
    return _mm512_mask_rolv_epi32(x, 0xFFFF, x, y);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v rotr(v x, v y) {
    return _mm512_mask_rorv_epi32(x, 0xFFFF, x, y);
  }
  static QEL_ALWAYS_INLINE mask lanes_below(uint32_t n) {
    // The test against L also keeps the shift count below 32, from where on the shift would be
    // undefined. n = 3 gives 0b111.
    return static_cast<mask>(n >= L ? 0xFFFFu : (1u << n) - 1);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE mask active(mask m, v b, uint32_t blocks) {
    // The inner compare removes lanes with a negative b from m, and its result masks the outer
    // compare, so a lane stays only if it was in m and passes both.
    return _mm512_mask_cmplt_epi32_mask(_mm512_mask_cmpge_epi32_mask(m, b, _mm512_setzero_si512()), b,
                                        set1(blocks));
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v select(mask m, v yes, v no) {
    return _mm512_mask_mov_epi32(no, m, yes);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE void scatter(uint8_t* base, v index, v a, v b, mask m) {
    // One scatter per half of the block, b landing 4 bytes after a. Lanes outside m write nothing.
    _mm512_mask_i32scatter_epi32(base, m, index, a, 4);
    _mm512_mask_i32scatter_epi32(base + 4, m, index, b, 4);
  }
  QEL_FN_ISA_RC5_AVX512 static QEL_ALWAYS_INLINE v gather(const uint8_t* base, v index, mask m) {
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), m, index, base, 4);
  }
};

namespace avx512_code {
#include "disk/rc5/rc5_lanes_rounds.inc"
}  // namespace avx512_code

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Turns the run-time direction into a template argument, so that run_lanes is compiled separately
// for encryption and decryption.
template <class Variant>
QEL_FN_ISA_RC5_AVX2 void blocks_avx2(bool encrypt, const uint8_t* key_area, uint32_t first_sector,
                                     uint32_t unit_size, uint32_t count, uint8_t* data) noexcept {
  if (encrypt) {
    avx2_code::run_lanes<Variant, avx2_lanes, true>(key_area, first_sector, unit_size, count, data);
  } else {
    avx2_code::run_lanes<Variant, avx2_lanes, false>(key_area, first_sector, unit_size, count, data);
  }
}

template <class Variant>
QEL_FN_ISA_RC5_AVX512 void blocks_avx512(bool encrypt, const uint8_t* key_area, uint32_t first_sector,
                                         uint32_t unit_size, uint32_t count, uint8_t* data) noexcept {
  if (encrypt) {
    avx512_code::run_lanes<Variant, avx512_lanes, true>(key_area, first_sector, unit_size, count, data);
  } else {
    avx512_code::run_lanes<Variant, avx512_lanes, false>(key_area, first_sector, unit_size, count, data);
  }
}

}  // namespace

// Writes isa only when it returns true; after false the caller's variable is unchanged.
bool best_lane_isa(lane_isa& isa) noexcept {
  // Comes first because processor features alone are not enough: without the wide vector state
  // neither lane type may run.
  if (!wide_vector_state_available()) {
    return false;
  }
  // The wider set has to be tried first, since processors with AVX512F also have AVX2 and would
  // otherwise stop there.
  if (cpu::has(cpu::feature::avx512f)) {
    isa = lane_isa::avx512;
    return true;
  }
  if (cpu::has(cpu::feature::avx2)) {
    isa = lane_isa::avx2;
    return true;
  }
  return false;
}

template <class Variant, lane_isa isa>
void rc5_blocks_lanes(bool encrypt, const uint8_t* key_area, uint32_t first_sector, uint32_t unit_size,
                      uint32_t count, uint8_t* data) noexcept {
  // Chosen at compile time from isa, with no check of the processor here; on one without that
  // instruction set the call would hit an illegal instruction.
  if constexpr (isa == lane_isa::avx512) {
    blocks_avx512<Variant>(encrypt, key_area, first_sector, unit_size, count, data);
  } else {
    blocks_avx2<Variant>(encrypt, key_area, first_sector, unit_size, count, data);
  }
}

// The template's body is visible only in this file, so these four instantiations are what other
// files link against. A further variant needs its own lines here.
template void rc5_blocks_lanes<variant_12, lane_isa::avx2>(bool, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                           uint8_t*) noexcept;
template void rc5_blocks_lanes<variant_18, lane_isa::avx2>(bool, const uint8_t*, uint32_t, uint32_t, uint32_t,
                                                           uint8_t*) noexcept;
template void rc5_blocks_lanes<variant_12, lane_isa::avx512>(bool, const uint8_t*, uint32_t, uint32_t,
                                                             uint32_t, uint8_t*) noexcept;
template void rc5_blocks_lanes<variant_18, lane_isa::avx512>(bool, const uint8_t*, uint32_t, uint32_t,
                                                             uint32_t, uint8_t*) noexcept;

}  // namespace qel::disk::rc5

#else

namespace qel::disk::rc5 {
// Leaves the argument untouched. rc5_blocks_lanes has no definition in this build, so calls to it
// must be compiled out too.
bool best_lane_isa(lane_isa&) noexcept { return false; }
}  // namespace qel::disk::rc5

#endif
