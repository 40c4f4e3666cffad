// The byte container of every interface.
#ifndef QEL_BUFFER_H
#define QEL_BUFFER_H

#include <cstdint>

#include "qel/instance.h"

/// A growable byte array that overwrites its storage with zeros before it gives it
/// back (buffers from the factory always do). Capacity is exact: growing to n bytes
/// allocates n bytes, and new storage starts zeroed.
///
/// One thread at a time may use a buffer. Growth failures throw
/// QEL_out_of_memory_exception (0xCC000004 "can't allocate memory") and leave the
/// buffer as it was.
class QEL_VISIBLE QELi_buffer : public QELi_instance {
 public:
  /// Sets the size to n, growing the storage to exactly n when the capacity is
  /// smaller (keep != 0 keeps the contents across the growth). Never shrinks the
  /// storage: within the capacity the bytes stay as they are.
  virtual void set_size(uint32_t n, uint32_t keep) = 0;
  /// Sets the capacity to exactly n (may shrink; the size is cut to n). n = 0 frees
  /// the storage. With keep = 0 a reallocation discards the contents.
  virtual void reserve(uint32_t n, uint32_t keep) = 0;
  /// Grows the size by n, keeping the contents; returns a pointer to the first added
  /// byte. The pointer is valid until the next growth.
  virtual uint8_t* extend(uint32_t n) = 0;
  /// Number of bytes in use.
  virtual uint32_t size() = 0;
  /// The storage, or null when nothing is allocated.
  virtual uint8_t* data() = 0;
  /// Sets every byte of the storage (the whole capacity) to 0; the size is unchanged.
  virtual void wipe() = 0;
  /// assign(source->data(), source->size()). `source` may be this buffer; a null
  /// source throws QEL_invalid_parameter_exception (0xCC000003 "null pointer").
  virtual void assign_buffer(QELi_buffer* source) = 0;
  /// Replaces the contents with n bytes from source. assign(nullptr, 0) empties the
  /// buffer and keeps the storage; a null source with n > 0 throws
  /// QEL_invalid_parameter_exception (0xCC000003 "null pointer").
  virtual void assign(const uint8_t* source, uint32_t n) = 0;
  /// Appends the code units before the terminating 0, two bytes each, low byte first.
  /// A null text throws QEL_invalid_parameter_exception (0xCC000003 "null pointer").
  virtual void append_wstring(const char16_t* text) = 0;
  /// Appends the characters before the terminating 0. A null text throws
  /// QEL_invalid_parameter_exception (0xCC000003 "null pointer").
  virtual void append_string(const char* text) = 0;
  /// Appends n bytes from source; a null source with n > 0 throws
  /// QEL_invalid_parameter_exception (0xCC000003 "null pointer").
  ///
  /// The sources of the append operations may lie in this buffer's own storage, also
  /// beyond size() and overlapping the destination: they append the source's bytes
  /// as they were before the call.
  virtual void append(const uint8_t* source, uint32_t n) = 0;
  /// The byte at index; index >= size() throws QEL_invalid_parameter_exception
  /// (0xCC000003 "invalid index into buffer").
  virtual uint8_t at(uint32_t index) = 0;
  /// Compares the contents with n bytes at other: a longer buffer compares greater
  /// without looking at bytes; equal lengths compare bytewise as unsigned values.
  /// Returns -1, 0 or 1. A null other with equal non-zero lengths throws
  /// QEL_invalid_parameter_exception (0xCC000003 "null pointer").
  virtual int32_t compare(const uint8_t* other, uint32_t n) = 0;
  /// compare(other->data(), other->size()); a null other throws
  /// QEL_invalid_parameter_exception (0xCC000003 "null pointer").
  virtual int32_t compare_buffer(QELi_buffer* other) = 0;
};

#endif
