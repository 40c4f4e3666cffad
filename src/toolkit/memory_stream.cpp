/*
 * Wraps an OpenSSL secure-memory BIO as a byte queue: write appends at the tail, read consumes
 * from the head, and peek shows the unread bytes without consuming them. The BIO holds all the
 * state, so bytes written through native() are seen by pending, peek and read as well. Objects
 * come only from create, which has already checked that the BIO exists, so the other methods use
 * it without a test.
 */
#include "toolkit/memory_stream.h"

#include <algorithm>
#include <climits>
#include <new>

#include <openssl/bio.h>
#include <openssl/err.h>

#include "toolkit/fault_seam.h"

namespace qel::toolkit {

memory_stream::memory_stream(bio_ptr bio) noexcept : bio_(std::move(bio)) {}

memory_stream::~memory_stream() = default;

status memory_stream::create(memory_stream_ptr& out) noexcept {
  out.reset();
  if (step_fails("stream.create")) {
    return status::injected_failure;
  }
  // The secure-memory flavour clears its storage on growth and on free.
  bio_ptr bio(BIO_new(BIO_s_secmem()));
  if (!bio) {
    ERR_clear_error();
    return status::out_of_memory;
  }
  BIO_set_mem_eof_return(bio.get(), 0);  // an empty stream reads as 0 bytes, not as an error
  out.reset(new (std::nothrow) memory_stream(std::move(bio)));
  return out ? status::ok : status::out_of_memory;
}

int64_t memory_stream::write(const uint8_t* p, std::size_t n) noexcept {
  if (step_fails("stream.write") || p == nullptr) {
    return -1;
  }
  std::size_t done = 0;
  // BIO_write takes an int length, so larger inputs go in pieces of at most INT_MAX bytes. With n
  // equal to 0 the loop is skipped and the result is 0.
  while (done < n) {
    const int chunk = static_cast<int>(std::min<std::size_t>(n - done, INT_MAX));
    const int written = BIO_write(bio_.get(), p + done, chunk);
    if (written <= 0) {
      ERR_clear_error();
      // Bytes from earlier pieces stay in the stream, so their count is reported; -1 means that
      // nothing was appended.
      return done == 0 ? -1 : static_cast<int64_t>(done);
    }
    done += static_cast<std::size_t>(written);
  }
  return static_cast<int64_t>(done);
}

int64_t memory_stream::read(uint8_t* out, std::size_t capacity) noexcept {
  if (step_fails("stream.read")) {
    return -1;
  }
  // Tested before the null check, so a null out with zero capacity succeeds.
  if (capacity == 0) {
    return 0;
  }
  if (out == nullptr) {
    return -1;
  }
  std::size_t done = 0;
  // Asking for 10 bytes with 4 pending reads 4, then stops because pending() is 0, and returns 4.
  while (done < capacity && pending() > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(capacity - done, INT_MAX));
    const int got = BIO_read(bio_.get(), out + done, chunk);
    if (got < 0) {
      ERR_clear_error();
      return -1;
    }
    if (got == 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  return static_cast<int64_t>(done);
}

std::size_t memory_stream::pending() const noexcept { return BIO_ctrl_pending(bio_.get()); }

const uint8_t* memory_stream::peek() const noexcept {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio_.get(), &data);
  // An empty stream gives null, which read_private_key refuses as missing input.
  return n > 0 ? reinterpret_cast<const uint8_t*>(data) : nullptr;
}

}  // namespace qel::toolkit
