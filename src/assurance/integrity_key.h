// The integrity key, generated from the build setting QEL_INTEGRITY_KEY. The
// library verifies and the trailer tool stamps with the same value.
#ifndef QEL_ASSURANCE_INTEGRITY_KEY_H
#define QEL_ASSURANCE_INTEGRITY_KEY_H

#include <cstddef>
#include <cstdint>

namespace qel {

inline constexpr std::size_t integrity_key_size = 32;
/// The HMAC-SHA-256 key of integrity trailers. Secret: never print or log it.
extern const uint8_t integrity_key[integrity_key_size];

}  // namespace qel

#endif
