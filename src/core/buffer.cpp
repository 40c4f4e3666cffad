/*
 * Implements a growable byte buffer in one malloc block, where size_ counts the bytes in use and
 * capacity_ those allocated. Growth allocates exactly the size needed, in a fresh zeroed block
 * that receives the old contents before the old block is freed. The string appends pass through
 * append, which accepts a source inside the buffer's own storage. Failures are reported by
 * exceptions, and a failed allocation throws before the buffer has changed.
 */
#include "core/buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/secure_wipe.h"
#include "core/test_seams.h"
#include "qel/exception.h"

#if defined(QEL_TEST_SEAMS)
namespace qel::seams {
bool (*buffer_allocation_fails)(std::size_t) = nullptr;
void (*buffer_before_free)(const unsigned char*, std::size_t) = nullptr;
}  // namespace qel::seams
#endif

namespace {

[[noreturn]] void throw_out_of_memory() {
  throw QEL_out_of_memory_exception("can't allocate memory", qel::error_out_of_memory);
}

[[noreturn]] void throw_null_pointer() {
  throw QEL_invalid_parameter_exception("null pointer", qel::error_invalid_parameter);
}

uint8_t* allocate(uint32_t n) {
#if defined(QEL_TEST_SEAMS)
  if (qel::seams::buffer_allocation_fails != nullptr && qel::seams::buffer_allocation_fails(n)) {
    return nullptr;
  }
#endif
  return static_cast<uint8_t*>(std::malloc(n));
}

}  // namespace

QEL_buffer::~QEL_buffer() { free_storage(); }

// Leaves size_ and capacity_ as they were; a caller that keeps the object must set them.
void QEL_buffer::free_storage() {
  if (data_ == nullptr) {
    return;
  }
  if (wipe_on_free_ != 0) {
    // Covers the capacity, not just size_, since bytes stay behind when the size shrinks.
    qel::secure_wipe(data_, capacity_);
  }
#if defined(QEL_TEST_SEAMS)
  if (qel::seams::buffer_before_free != nullptr) {
    qel::seams::buffer_before_free(data_, capacity_);
  }
#endif
  std::free(data_);
  data_ = nullptr;
}

void QEL_buffer::reserve(uint32_t n, uint32_t keep) {
  if (n == capacity_) {
    return;
  }
  if (n == 0) {
    free_storage();
    size_ = 0;
    capacity_ = 0;
    return;
  }
  // Without keep the new storage is all zeros, yet size_ stays, cut to n if it was larger.
  reallocate(n, keep != 0 ? size_ : 0, nullptr, 0);
}

void QEL_buffer::reallocate(uint32_t n, uint32_t kept, const uint8_t* tail, uint32_t tail_length) {
  uint8_t* fresh = allocate(n);
  if (fresh == nullptr) {
    throw_out_of_memory();
  }
  std::memset(fresh, 0, n);
  if (data_ != nullptr) {
    std::memcpy(fresh, data_, kept < n ? kept : n);
  }
  // The tail may lie in the old storage: it is copied before that is freed.
  if (tail_length != 0) {
    // size_ is still the old length, so the tail lands right behind the kept bytes; append raises
    // size_ only afterwards.
    std::memcpy(fresh + size_, tail, tail_length);
  }
  free_storage();
  data_ = fresh;
  capacity_ = n;
  if (size_ > n) {
    size_ = n;
  }
}

// Shrinking changes only size_; the storage and its bytes remain.
void QEL_buffer::set_size(uint32_t n, uint32_t keep) {
  if (capacity_ < n) {
    reserve(n, keep);
  }
  size_ = n;
}

uint32_t QEL_buffer::grown_size(uint32_t n) const {
  // Subtracting avoids a sum that could wrap: with size_ at 0xFFFFFFF0, 15 more bytes pass and 16
  // throw.
  if (n > UINT32_MAX - size_) {
    throw_out_of_memory();
  }
  return size_ + n;
}

// Returns the start of the n added bytes. The pointer holds only until the storage is next
// reallocated or freed.
uint8_t* QEL_buffer::extend(uint32_t n) {
  const uint32_t old = size_;
  set_size(grown_size(n), 1);
  return data_ + old;
}

void QEL_buffer::wipe() {
  if (data_ != nullptr) {
    qel::secure_wipe(data_, capacity_);
  }
}

void QEL_buffer::assign_buffer(QELi_buffer* source) {
  if (source == nullptr) {
    throw_null_pointer();
  }
  assign(source->data(), source->size());
}

void QEL_buffer::assign(const uint8_t* source, uint32_t n) {
  if (n > 0 && source == nullptr) {
    throw_null_pointer();
  }
  // A source inside our own storage (assign_buffer(this)) never causes a
  // reallocation: n cannot exceed what that storage holds.
  set_size(n, 1);
  if (source != nullptr && n > 0) {
    // memmove, because the source may overlap this storage.
    std::memmove(data_, source, n);
  }
}

void QEL_buffer::append(const uint8_t* source, uint32_t n) {
  if (n > 0 && source == nullptr) {
    throw_null_pointer();
  }
  const uint32_t new_size = grown_size(n);
  if (n == 0) {
    return;
  }
  if (new_size > capacity_) {
    // The source may be (part of) our own storage, also beyond size(): the new
    // storage receives it before the old one is wiped and freed.
    reallocate(new_size, size_, source, n);
  } else {
    std::memmove(data_ + size_, source, n);
  }
  size_ = new_size;
}

void QEL_buffer::append_string(const char* text) {
  if (text == nullptr) {
    throw_null_pointer();
  }
  const std::size_t length = std::strlen(text);
  if (length > UINT32_MAX) {
    throw_out_of_memory();
  }
  append(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(length));
}

void QEL_buffer::append_wstring(const char16_t* text) {
  if (text == nullptr) {
    throw_null_pointer();
  }
  std::size_t units = 0;
  while (text[units] != 0) {
    ++units;
  }
  // Keeps units * 2 within 32 bits: 2147483647 units make 4294967294 bytes.
  if (units > UINT32_MAX / 2) {
    throw_out_of_memory();
  }
  // The units are moved as they are (the text may overlap its destination), then
  // put into little-endian order in place.
  const uint32_t old = size_;
  append(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(units * 2));
  // data_ is read after append, which may have moved the storage.
  uint8_t* out = data_ + old;
  for (std::size_t i = 0; i < units; ++i) {
    char16_t unit;
    // Copied bytewise because an odd old size leaves the units unaligned. The unit 0x20AC ends up
    // as AC 20.
    std::memcpy(&unit, out + 2 * i, sizeof unit);
    out[2 * i] = static_cast<uint8_t>(unit & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(unit >> 8);
  }
}

uint8_t QEL_buffer::at(uint32_t index) {
  if (index >= size_) {
    throw QEL_invalid_parameter_exception("invalid index into buffer", qel::error_invalid_parameter);
  }
  return data_[index];
}

int32_t QEL_buffer::compare(const uint8_t* other, uint32_t n) {
  if (size_ == 0 && n == 0) {
    return 0;
  }
  // Length decides before content: a longer buffer gives 1 whatever its bytes. A null other
  // therefore throws only when the lengths are equal and not zero.
  if (n != size_) {
    return n < size_ ? 1 : -1;
  }
  if (other == nullptr) {
    throw_null_pointer();
  }
  const int c = std::memcmp(data_, other, size_);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int32_t QEL_buffer::compare_buffer(QELi_buffer* other) {
  if (other == nullptr) {
    throw_null_pointer();
  }
  return compare(other->data(), other->size());
}
