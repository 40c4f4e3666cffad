// In-memory byte streams for key reading and writing.
#ifndef QEL_TOOLKIT_MEMORY_STREAM_H
#define QEL_TOOLKIT_MEMORY_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/handles.h"
#include "toolkit/status.h"

namespace qel::toolkit {

class memory_stream;
using memory_stream_ptr = std::unique_ptr<memory_stream>;

/// A first-in first-out byte stream in memory. Its storage is wiped when it grows
/// and when the stream goes (it carries private keys).
class memory_stream {
 public:
  /// Step "stream.create".
  static status create(memory_stream_ptr& out) noexcept;

  memory_stream(const memory_stream&) = delete;
  memory_stream& operator=(const memory_stream&) = delete;
  ~memory_stream();

  /// Appends n bytes from p; returns the number written, or -1 when refused (p null,
  /// step "stream.write" failing) or when the stream cannot grow.
  int64_t write(const uint8_t* p, std::size_t n) noexcept;
  /// Moves at most capacity bytes to out; returns the number read (0 when empty), or
  /// -1 on failure (out null with capacity > 0, step "stream.read" failing).
  int64_t read(uint8_t* out, std::size_t capacity) noexcept;
  /// Bytes written and not yet read.
  std::size_t pending() const noexcept;
  /// The unread bytes in place (valid until the next write or read).
  const uint8_t* peek() const noexcept;

  /// The OpenSSL BIO behind the stream, for the toolkit's key readers and writers.
  bio_st* native() const noexcept { return bio_.get(); }

 private:
  explicit memory_stream(bio_ptr bio) noexcept;
  bio_ptr bio_;
};

}  // namespace qel::toolkit

#endif
