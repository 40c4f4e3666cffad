#include "integrity_stamp.h"

#include <cstring>
#include <string>

#include "assurance/hmac_sha256.h"
#include "assurance/integrity_key.h"
#include "failure.h"

namespace qel::cli {

std::vector<uint8_t> make_trailer(uint64_t size, uint32_t mac_length, std::vector<integrity_range> ranges,
                                  stamp_reader read, void* context, const std::string& name) {
  if (size == 0) {
    fail(name + " is empty: a trailer at offset 0 is not recognised");
  }
  if (size > UINT32_MAX - integrity_trailer::size) {
    fail(name + " is too large for a trailer's 32-bit offsets");
  }
  if (ranges.empty()) {
    ranges.push_back({0, static_cast<uint32_t>(size)});
  }
  for (const auto& r : ranges) {
    if (uint64_t{r.offset} + r.length > size) {
      fail_usage("range " + std::to_string(r.offset) + ":" + std::to_string(r.length) + " lies beyond the " +
                 std::to_string(size) + " bytes of " + name);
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
      const uint32_t n = remaining < chunk.size() ? remaining : static_cast<uint32_t>(chunk.size());
      if (!read(context, position, chunk.data(), n)) {
        hmac.clear();
        fail_errno("cannot read back", name);
      }
      hmac.update(chunk.data(), n);
      position += n;
      remaining -= n;
    }
  }
  hmac.final(trailer.mac, mac_length);
  std::vector<uint8_t> raw(integrity_trailer::size);
  trailer.encode(raw.data());
  return raw;
}

std::vector<uint8_t> make_trailer(const std::vector<uint8_t>& data, uint32_t mac_length,
                                  const std::string& name) {
  auto read = [](void* context, uint64_t offset, uint8_t* out, std::size_t n) {
    const auto* bytes = static_cast<const std::vector<uint8_t>*>(context);
    std::memcpy(out, bytes->data() + offset, n);
    return true;
  };
  return make_trailer(data.size(), mac_length, {}, read, const_cast<std::vector<uint8_t>*>(&data), name);
}

}  // namespace qel::cli
