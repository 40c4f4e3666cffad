/*
 * Builds an integrity trailer by streaming the chosen ranges through one HMAC in list order, then
 * encoding the result. All ranges are checked before the first read, and out is written only on
 * success.
 */
#include "trailer_maker.h"

#include <algorithm>

#include "assurance/hmac_sha256.h"
#include "assurance/integrity_key.h"

namespace qel::stamping {

trailer_status make_trailer(uint64_t size, uint32_t mac_length, std::vector<integrity_range>& ranges,
                            read_fn read, void* context, uint8_t out[integrity_trailer::size],
                            integrity_range* bad_range) {
  if (ranges.empty()) {
    ranges.push_back({0, static_cast<uint32_t>(size)});
  }
  for (const auto& r : ranges) {
    // Widened to 64 bits because offset 4294967295 plus length 2 would wrap to 1 and pass.
    if (uint64_t{r.offset} + r.length > size) {
      *bad_range = r;
      return trailer_status::range_beyond;
    }
  }
  integrity_trailer trailer;
  trailer.mac_length = static_cast<uint16_t>(mac_length);
  trailer.range_count = static_cast<uint32_t>(ranges.size());
  std::copy(ranges.begin(), ranges.end(), trailer.ranges);

  qel::hmac_sha256 hmac;
  hmac.init(qel::integrity_key, qel::integrity_key_size);
  std::vector<uint8_t> chunk(1 << 16);
  for (const auto& r : ranges) {
    uint64_t position = r.offset;
    uint32_t remaining = r.length;
    while (remaining > 0) {
      // A range of 150000 bytes is read as 65536, 65536 and 18928.
      const uint32_t n = remaining < chunk.size() ? remaining : static_cast<uint32_t>(chunk.size());
      if (!read(context, position, chunk.data(), n)) {
        // Clears the keyed state on this early exit, which skips final.
        hmac.clear();
        return trailer_status::read_failed;
      }
      hmac.update(chunk.data(), n);
      position += n;
      remaining -= n;
    }
  }
  hmac.final(trailer.mac, mac_length);
  trailer.encode(out);
  return trailer_status::ok;
}

}  // namespace qel::stamping
