#include "assurance/integrity_verify.h"

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "assurance/hmac_sha256.h"
#include "assurance/integrity_key.h"
#include "assurance/integrity_seams.h"
#include "assurance/integrity_trailer.h"
#include "core/boundary.h"
#include "core/secure_wipe.h"

#if defined(QEL_TEST_SEAMS)
namespace qel::seams {
bool integrity_work_area_fails = false;
}
#endif

namespace qel {
namespace {

// The work area holds the HMAC context at 0, the trailer at 464, the MAC at 716 and the read
// buffer at 780, and ends at 8972.
constexpr std::size_t trailer_at = integrity_hmac_area;
constexpr std::size_t mac_at = trailer_at + integrity_trailer::size;
constexpr std::size_t read_buffer_at = mac_at + integrity_trailer::max_mac_length;
static_assert(sizeof(hmac_sha256) <= integrity_hmac_area);
static_assert(read_buffer_at + integrity_read_buffer_size == integrity_work_area_size);

constexpr const uint8_t* magic = integrity_trailer::magic;
constexpr std::size_t magic_size = integrity_trailer::magic_size;

// Backward Horspool: at candidate p the byte window[p] decides how far the next
// candidate can be; a match at p - d needs magic[d] == window[p].
constexpr std::array<uint8_t, 256> make_backward_skip() {
  std::array<uint8_t, 256> skip{};
  for (auto& s : skip) {
    s = magic_size;
  }
  // Distances run downwards so that a byte occurring twice in the magic keeps its smallest one:
  // 'y' is at 11 and 1 and ends with 1, as a skip of 11 could jump over a match. Distance 0 is
  // left out because the search would then stand still.
  for (std::size_t d = magic_size - 1; d >= 1; --d) {
    skip[magic[d]] = static_cast<uint8_t>(d);
  }
  return skip;
}
constexpr std::array<uint8_t, 256> backward_skip = make_backward_skip();

// Largest p <= top with the magic at window + p, or -1.
std::ptrdiff_t last_magic(const uint8_t* window, std::ptrdiff_t top) {
  std::ptrdiff_t p = top;
  while (p >= 0) {
    if (window[p] == magic[0] && std::memcmp(window + p, magic, magic_size) == 0) {
      return p;
    }
    // A 'g' at p skips 7, since a magic covering that byte would start at p - 7; a byte that is
    // not in the magic skips the full 16.
    p -= backward_skip[window[p]];
  }
  return -1;
}

bool trailer_at_offset(uint64_t offset, integrity_read_fn read, void* context, uint8_t* trailer) {
  std::memset(trailer, 0, integrity_trailer::size);
  return read(context, offset, integrity_trailer::size, trailer) != 0 &&
         std::memcmp(trailer, magic, magic_size) == 0;
}

// Same result as comparing byte by byte; the time does not depend on where the
// first difference lies.
bool equal_in_constant_time(const uint8_t* a, const uint8_t* b, std::size_t n) {
  // volatile keeps the compiler from ending the loop early once a difference is known.
  volatile uint8_t difference = 0;
  for (std::size_t i = 0; i < n; ++i) {
    difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
  }
  return difference == 0;
}

}  // namespace

uint32_t integrity_read_stream(void* context, uint64_t offset, uint32_t length, uint8_t* buffer) noexcept {
  auto* stream = static_cast<std::FILE*>(context);
  // fseek takes a long; where that has 32 bits, an offset of 0x80000000 or more is refused instead
  // of turning negative.
  if (offset > static_cast<uint64_t>(LONG_MAX) ||
      std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0) {
    return 0;
  }
  return std::fread(buffer, length, 1, stream) == 1 ? 1 : 0;
}

uint32_t integrity_read_reader(void* context, uint64_t offset, uint32_t length, uint8_t* buffer) noexcept {
  if (offset > UINT32_MAX) {
    return 0;
  }
  // read_at is the caller's code: an exception from it is a failed read.
  uint32_t placed = 0;
  qel::boundary::call_out(
      [&] {
        placed = static_cast<QELi_integrity_reader*>(context)->read_at(static_cast<uint32_t>(offset), length,
                                                                       buffer) != 0
                     ? 1
                     : 0;
      },
      qel::boundary::ignore);
  return placed;
}

integrity_work_area::integrity_work_area() noexcept
    : area_(static_cast<uint8_t*>(std::malloc(integrity_work_area_size))) {
#if defined(QEL_TEST_SEAMS)
  if (seams::integrity_work_area_fails) {
    std::free(area_);
    area_ = nullptr;
  }
#endif
}

integrity_work_area::~integrity_work_area() {
  if (area_ != nullptr) {
    secure_wipe(area_, integrity_work_area_size);
    std::free(area_);
  }
}

uint64_t find_integrity_trailer(uint64_t n, integrity_read_fn read, void* context, uint8_t* trailer,
                                uint8_t* window, std::size_t window_size) noexcept {
  constexpr uint64_t size = integrity_trailer::size;
  if (n < size) {
    return 0;
  }
  // With n = 1000 the candidates run from 748 down to 253. With n up to 504, first is at most 252
  // and is the only candidate.
  const uint64_t first = n - size;
  const uint64_t last = first > size ? size + 1 : first;
  // Candidates per window: each needs its magic_size bytes inside the window.
  const uint64_t per_window = window_size > magic_size ? window_size - magic_size + 1 : 0;
  uint64_t hi = first;
  for (;;) {
    // A window of 8192 bytes covers 8177 candidates and reads at most 8176 + 16 bytes. Comparing
    // hi - last first keeps the unsigned subtraction from wrapping.
    const uint64_t lo = per_window == 0 ? hi : (hi - last < per_window ? last : hi - per_window + 1);
    const bool screened =
        per_window != 0 && read(context, lo, static_cast<uint32_t>(hi - lo + magic_size), window) != 0;
    if (screened) {
      std::ptrdiff_t top = static_cast<std::ptrdiff_t>(hi - lo);
      // A magic whose full read fails does not end the search; it goes on just below p.
      for (std::ptrdiff_t p; (p = last_magic(window, top)) >= 0; top = p - 1) {
        if (trailer_at_offset(lo + static_cast<uint64_t>(p), read, context, trailer)) {
          return lo + static_cast<uint64_t>(p);
        }
      }
    } else {
      // The stop test comes before the decrement because offset is unsigned: a condition of offset
      // >= lo would never turn false with lo at 0.
      for (uint64_t offset = hi;; --offset) {
        if (trailer_at_offset(offset, read, context, trailer)) {
          return offset;
        }
        if (offset == lo) {
          break;
        }
      }
    }
    if (lo == last) {
      return 0;
    }
    hi = lo - 1;
  }
}

uint32_t verify_integrity(uint64_t n, integrity_read_fn read, void* context, uint8_t* work_area,
                          std::size_t work_area_size) noexcept {
  if (work_area == nullptr || read == nullptr || work_area_size < integrity_work_area_size) {
    return 0;
  }
  // Trailer offsets are 32-bit, and so is a reader's size. Larger data cannot be
  // stamped; refusing it also ends at once the search through what a stream on a
  // directory reports as its size (LONG_MAX here).
  if (n > UINT32_MAX) {
    return 0;
  }
  std::memset(work_area, 0, integrity_work_area_size);
  auto* hmac = new (work_area) hmac_sha256;
  uint8_t* trailer_copy = work_area + trailer_at;
  uint8_t* mac = work_area + mac_at;
  uint8_t* buffer = work_area + read_buffer_at;

  if (find_integrity_trailer(n, read, context, trailer_copy, buffer, integrity_read_buffer_size) == 0) {
    return 0;
  }
  const integrity_trailer trailer = integrity_trailer::decode(trailer_copy);
  if (trailer.trailer_size != integrity_trailer::size ||
      trailer.version != integrity_trailer::current_version || trailer.mac_length == 0 ||
      trailer.mac_length > integrity_trailer::max_mac_length ||
      trailer.range_count > integrity_trailer::max_ranges) {
    return 0;
  }

  hmac->init(integrity_key, integrity_key_size);
  for (uint32_t i = 0; i < trailer.range_count; ++i) {
    // 64 bits wide, so a range that starts near 0xFFFFFFFF runs on past it and does not wrap to
    // the start of the data. A range of 20000 bytes is read as 8192, 8192 and 3616.
    uint64_t position = trailer.ranges[i].offset;
    uint32_t remaining = trailer.ranges[i].length;
    while (remaining > 0) {
      const uint32_t chunk = remaining < integrity_read_buffer_size
                                 ? remaining
                                 : static_cast<uint32_t>(integrity_read_buffer_size);
      if (read(context, position, chunk, buffer) == 0) {
        hmac->clear();
        return 0;
      }
      hmac->update(buffer, chunk);
      position += chunk;
      remaining -= chunk;
    }
  }
  // mac_length was checked to be 1 to 64, so the output fits the 64 bytes set aside for the MAC.
  hmac->final(mac, trailer.mac_length);
  return equal_in_constant_time(mac, trailer.mac, trailer.mac_length) ? 1 : 0;
}

}  // namespace qel
