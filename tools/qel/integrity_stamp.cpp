/*
 * Refuses sizes a trailer cannot describe, lets the stamping code fill the trailer through a read
 * callback, and turns its status into exceptions. The in-memory overload takes the same path with
 * a callback that copies from a vector.
 */
#include "integrity_stamp.h"

#include <cstring>
#include <string>

#include "failure.h"
#include "trailer_maker.h"

namespace qel::cli {

std::vector<uint8_t> make_trailer(uint64_t size, uint32_t mac_length, std::vector<integrity_range> ranges,
                                  stamp_reader read, void* context, const std::string& name) {
  if (size == 0) {
    fail(name + " is empty: a trailer at offset 0 is not recognised");
  }
  // The subtraction is on the constant's side so that nothing wraps: with 252 trailer bytes the
  // largest size accepted is 4294967043.
  if (size > UINT32_MAX - integrity_trailer::size) {
    fail(name + " is too large for a trailer's 32-bit offsets");
  }
  std::vector<uint8_t> raw(integrity_trailer::size);
  integrity_range bad{};
  const auto status = stamping::make_trailer(size, mac_length, ranges, read, context, raw.data(), &bad);
  if (status == stamping::trailer_status::range_beyond) {
    fail_usage("range " + std::to_string(bad.offset) + ":" + std::to_string(bad.length) +
               " lies beyond the " + std::to_string(size) + " bytes of " + name);
  }
  if (status == stamping::trailer_status::read_failed) {
    fail_errno("cannot read back", name);
  }
  return raw;
}

std::vector<uint8_t> make_trailer(const std::vector<uint8_t>& data, uint32_t mac_length,
                                  const std::string& name) {
  auto read = [](void* context, uint64_t offset, uint8_t* out, std::size_t n) {
    const auto* bytes = static_cast<const std::vector<uint8_t>*>(context);
    std::memcpy(out, bytes->data() + offset, n);
    return true;
  };
  // The lambda captures nothing, so it converts to a plain function pointer and the vector travels
  // through context. The const_cast only satisfies void*, as the callback reads through a const
  // pointer.
  return make_trailer(data.size(), mac_length, {}, read, const_cast<std::vector<uint8_t>*>(&data), name);
}

}  // namespace qel::cli
