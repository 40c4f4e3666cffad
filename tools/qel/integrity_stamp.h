// Integrity trailers as the tool writes them: HMAC-SHA-256 under the build's
// integrity key (the library's own SHA-256 and HMAC, the key setting
// QEL_INTEGRITY_KEY) over byte ranges, in the 252-byte trailer the library's
// integrity check verifies.
#ifndef QEL_TOOLS_QEL_INTEGRITY_STAMP_H
#define QEL_TOOLS_QEL_INTEGRITY_STAMP_H

#include <cstdint>
#include <string>
#include <vector>

#include "assurance/integrity_trailer.h"

namespace qel::cli {

/// Reads length bytes at offset of the data being stamped; false on failure.
using stamp_reader = bool (*)(void* context, uint64_t offset, uint8_t* data, std::size_t length);
// (the same type as qel::stamping::read_fn)

/// The 252 trailer bytes for data of `size` bytes. ranges empty: one range over all
/// of it. Throws a usage failure when a range lies beyond the data, failure (exit 3)
/// when a read fails.
std::vector<uint8_t> make_trailer(uint64_t size, uint32_t mac_length, std::vector<integrity_range> ranges,
                                  stamp_reader read, void* context, const std::string& name);

/// make_trailer over bytes in memory.
std::vector<uint8_t> make_trailer(const std::vector<uint8_t>& data, uint32_t mac_length,
                                  const std::string& name);

}  // namespace qel::cli

#endif
