// Runs of RC5 sectors in SIMD lanes: one unit per 32-bit lane (8 lanes with AVX2, 16
// with AVX-512), the subkeys broadcast (every unit of a run uses the same key offset
// at the same block index). Both read their units with plain loads and transpose
// them into registers of words: the AVX2 lanes four blocks of each unit at a time,
// the AVX-512 lanes two (rc5_lanes_rounds.inc), with up to four registers of units
// in flight; on x86-64 four AVX-512 registers, and from 33 units on six AVX2
// registers, encrypt with their rounds in inline assembly. The same chaining as
// rc5_blocks (rc5_cipher.h), which stays the reference and serves short runs.
#ifndef QEL_DISK_RC5_RC5_LANES_H
#define QEL_DISK_RC5_RC5_LANES_H

#include <cstdint>

#include "disk/rc5/rc5_cipher.h"

namespace qel::disk::rc5 {

/// scalar: no lanes, every run on rc5_blocks.
enum class lane_isa : uint8_t { avx2, avx512, scalar };

/// Runs of fewer units are left to the scalar code: the lanes' set-up and the
/// full-width save of the vector state cost more than they gain there (measured for
/// both lane codes: two units run no faster than the scalar chains, three do).
constexpr uint32_t min_lane_units(lane_isa) { return 3; }
/// Units up to this size go to the lanes (the lanes address their units with 32-bit
/// word offsets).
inline constexpr uint32_t max_lane_unit_size = 1u << 20;

/// True where this build has the lane code of `isa` and the processor runs it with
/// the full-width vector-state entry; always for scalar. The tables' choosers
/// (rc5_table.h) take the widest.
bool lanes_run(lane_isa isa) noexcept;

/// rc5_blocks on the lanes, for unit_size in [8, max_lane_unit_size] and any count.
/// Only after choose_lanes answered at least `isa`; behind a full-width
/// vector-state entry (vector_state.h), as the functions use YMM or ZMM registers.
template <class Variant, lane_isa isa>
void rc5_blocks_lanes(bool encrypt, const uint8_t* key_area, uint32_t first_sector, uint32_t unit_size,
                      uint32_t count, uint8_t* data) noexcept;

}  // namespace qel::disk::rc5

#endif
