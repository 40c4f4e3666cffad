// An integrity trailer for data of a given size: HMAC-SHA-256 under the build's
// integrity key over byte ranges of the data, in the 252-byte format that the
// library's integrity check verifies.
#ifndef QEL_TOOLS_STAMPING_TRAILER_MAKER_H
#define QEL_TOOLS_STAMPING_TRAILER_MAKER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "assurance/integrity_trailer.h"

namespace qel::stamping {

/// Places exactly n bytes from offset of the data in out; false on failure.
using read_fn = bool (*)(void* context, uint64_t offset, uint8_t* out, std::size_t n);

enum class trailer_status {
  ok,
  range_beyond,  ///< a range ends past the data; *bad_range names it
  read_failed,   ///< read returned false (its errno stays as the reader left it)
};

/// Computes the trailer of data of `size` bytes (1 to 2^32 - 253) with a MAC of
/// mac_length (1 to 64) bytes over ranges; no ranges: one over all of the data.
/// ranges receives the ranges the trailer lists.
trailer_status make_trailer(uint64_t size, uint32_t mac_length, std::vector<integrity_range>& ranges,
                            read_fn read, void* context, uint8_t out[integrity_trailer::size],
                            integrity_range* bad_range);

}  // namespace qel::stamping

#endif
