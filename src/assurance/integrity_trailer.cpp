/*
 * Maps the trailer between its 252 bytes and the struct field by field, so neither the host's byte
 * order nor struct padding reaches the file. Both directions share one set of offsets.
 */
#include "assurance/integrity_trailer.h"

#include <cstring>

#include "core/byte_order.h"

namespace qel {
namespace {

constexpr std::size_t size_at = 16;
constexpr std::size_t version_at = 20;
constexpr std::size_t mac_length_at = 22;
constexpr std::size_t mac_at = 24;
constexpr std::size_t range_count_at = 88;
constexpr std::size_t ranges_at = 92;
// 92 + 8 * 20 = 252: the ranges must end exactly where the record does.
static_assert(ranges_at + 8 * integrity_trailer::max_ranges == integrity_trailer::size);

}  // namespace

integrity_trailer integrity_trailer::decode(const uint8_t* in) noexcept {
  integrity_trailer t;
  t.trailer_size = load_le32(in + size_at);
  t.version = load_le16(in + version_at);
  t.mac_length = load_le16(in + mac_length_at);
  // All 64 MAC bytes and all 20 ranges are copied whatever mac_length and range_count say, so
  // reading stays inside the record even when those fields are out of range.
  std::memcpy(t.mac, in + mac_at, max_mac_length);
  t.range_count = load_le32(in + range_count_at);
  for (std::size_t i = 0; i < max_ranges; ++i) {
    t.ranges[i].offset = load_le32(in + ranges_at + 8 * i);
    t.ranges[i].length = load_le32(in + ranges_at + 8 * i + 4);
  }
  return t;
}

void integrity_trailer::encode(uint8_t* out) const noexcept {
  std::memcpy(out, magic, magic_size);
  store_le32(out + size_at, trailer_size);
  store_le16(out + version_at, version);
  store_le16(out + mac_length_at, mac_length);
  std::memcpy(out + mac_at, mac, max_mac_length);
  store_le32(out + range_count_at, range_count);
  for (std::size_t i = 0; i < max_ranges; ++i) {
    store_le32(out + ranges_at + 8 * i, ranges[i].offset);
    store_le32(out + ranges_at + 8 * i + 4, ranges[i].length);
  }
}

}  // namespace qel
