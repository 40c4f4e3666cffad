// Test support: hex text to bytes and back.
#ifndef QEL_TEST_SUPPORT_HEX_H
#define QEL_TEST_SUPPORT_HEX_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

/// Bytes of a hex string; blanks are skipped. Throws std::invalid_argument on
/// anything else that is not a hex digit, or an odd number of digits.
std::vector<uint8_t> from_hex(std::string_view hex);
std::string to_hex(const uint8_t* data, std::size_t n);
inline std::string to_hex(const std::vector<uint8_t>& v) { return to_hex(v.data(), v.size()); }

}  // namespace qel::test

#endif
