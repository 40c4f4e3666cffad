// The verification of an integrity trailer, over a read callback, so that files
// and callers' readers share one code path. Nothing here throws.
#ifndef QEL_ASSURANCE_INTEGRITY_VERIFY_H
#define QEL_ASSURANCE_INTEGRITY_VERIFY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qel/assurance.h"

namespace qel {

/// Places exactly length bytes, read from offset of the data behind context, in
/// buffer; non-zero on success, 0 otherwise. Must not throw.
using integrity_read_fn = uint32_t (*)(void* context, uint64_t offset, uint32_t length, uint8_t* buffer);

/// Read callback over an open std::FILE* (context): seek from the start, then one
/// item of length bytes.
uint32_t integrity_read_stream(void* context, uint64_t offset, uint32_t length, uint8_t* buffer) noexcept;
/// Read callback over a QELi_integrity_reader* (context): its read_at; an exception
/// thrown by read_at, or an offset beyond 32 bits, is a failed read.
uint32_t integrity_read_reader(void* context, uint64_t offset, uint32_t length, uint8_t* buffer) noexcept;

/// The scratch memory of one verification: the HMAC context (464 bytes), the copy
/// of the trailer (252), the computed MAC (64) and the read buffer (8192).
inline constexpr std::size_t integrity_hmac_area = 464;
inline constexpr std::size_t integrity_read_buffer_size = 8192;
inline constexpr std::size_t integrity_work_area_size =
    integrity_hmac_area + 252 + 64 + integrity_read_buffer_size;
static_assert(integrity_work_area_size == 8972);

/// Owns one work area, allocated without throwing; wiped (it holds key-dependent
/// state) and freed on destruction. get() is null when the allocation failed.
class integrity_work_area {
 public:
  integrity_work_area() noexcept;
  integrity_work_area(const integrity_work_area&) = delete;
  integrity_work_area& operator=(const integrity_work_area&) = delete;
  ~integrity_work_area();
  uint8_t* get() const noexcept { return area_; }

 private:
  uint8_t* area_;
};

/// Offset of the trailer in data of n bytes, 0 meaning none. Candidates are
/// n - 252 and then, while greater than 252, every lower offset down to 253; the
/// nearest the end whose 252 bytes can be read and start with the magic wins, and
/// its bytes are left in trailer. A trailer at offset 0 counts as none.
///
/// The candidates are screened for the magic in windows read into the scratch
/// buffer (window_size bytes; at least 17 to take effect) before the exact 252-byte
/// read confirms one. A window that cannot be read falls back to the exact read of
/// each of its candidates, so the answer is that of reading every candidate.
uint64_t find_integrity_trailer(uint64_t n, integrity_read_fn read, void* context, uint8_t* trailer,
                                uint8_t* window, std::size_t window_size) noexcept;

/// 1 when data of n bytes carries a trailer whose MAC matches the HMAC-SHA-256
/// under the integrity key of its ranges, else 0. work_area of work_area_size
/// bytes (at least integrity_work_area_size) is zeroed and used for everything.
/// Rejected without reading a range: size other than 252, version other than 1,
/// MAC length 0 or above 64, more than 20 ranges. Data longer than 0xFFFFFFFF bytes
/// (beyond the format's 32-bit offsets) answers 0 without a read.
uint32_t verify_integrity(uint64_t n, integrity_read_fn read, void* context, uint8_t* work_area,
                          std::size_t work_area_size) noexcept;

}  // namespace qel

#endif
