// The integrity trailer of a module file: a 252-byte record, little-endian, that
// lists byte ranges of the file and carries an HMAC-SHA-256 value over them.
//
//   offset  size  field
//        0    16  magic "TyvIntegrityChk" and a zero byte
//       16     4  trailer size, 252
//       20     2  version, 1
//       22     2  MAC length, 1 to 64
//       24    64  MAC; only the first MAC-length bytes count
//       88     4  range count, at most 20
//       92   160  20 ranges of (offset, length), 4 bytes each
#ifndef QEL_ASSURANCE_INTEGRITY_TRAILER_H
#define QEL_ASSURANCE_INTEGRITY_TRAILER_H

#include <cstddef>
#include <cstdint>

namespace qel {

struct integrity_range {
  uint32_t offset;
  uint32_t length;
};

/// The fields of a trailer, decoded. decode() takes the bytes as they are; the
/// rules (size 252, version 1, MAC length 1 to 64, at most 20 ranges) are the
/// verifier's to apply.
struct integrity_trailer {
  static constexpr std::size_t size = 252;
  static constexpr std::size_t magic_size = 16;
  static constexpr uint8_t magic[magic_size] = {'T', 'y', 'v', 'I', 'n', 't', 'e', 'g',
                                                'r', 'i', 't', 'y', 'C', 'h', 'k', 0};
  static constexpr uint16_t current_version = 1;
  static constexpr std::size_t max_mac_length = 64;
  static constexpr std::size_t max_ranges = 20;

  uint32_t trailer_size = size;
  uint16_t version = current_version;
  uint16_t mac_length = 0;
  uint8_t mac[max_mac_length] = {};
  uint32_t range_count = 0;
  integrity_range ranges[max_ranges] = {};

  /// Reads the fields of the 252 bytes at in (the magic is not checked).
  static integrity_trailer decode(const uint8_t* in) noexcept;
  /// Writes the magic and the fields as 252 bytes to out.
  void encode(uint8_t* out) const noexcept;
};

}  // namespace qel

#endif
