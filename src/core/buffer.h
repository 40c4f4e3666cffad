// The library's byte buffer.
#ifndef QEL_CORE_BUFFER_H
#define QEL_CORE_BUFFER_H

#include <cstdint>

#include "core/object.h"
#include "qel/buffer.h"

/// Growable byte array on the C heap with exact capacity. With wipe_on_free set
/// (every buffer the library makes) each release of storage overwrites the whole
/// capacity first.
class QEL_buffer final : public QEL_object<QEL_buffer, QELi_buffer> {
 public:
  explicit QEL_buffer(uint32_t wipe_on_free = 1) noexcept : wipe_on_free_(wipe_on_free) {}
  QEL_buffer(const QEL_buffer&) = delete;
  QEL_buffer& operator=(const QEL_buffer&) = delete;

  void set_size(uint32_t n, uint32_t keep) override;
  void reserve(uint32_t n, uint32_t keep) override;
  uint8_t* extend(uint32_t n) override;
  uint32_t size() override { return size_; }
  uint8_t* data() override { return data_; }
  void wipe() override;
  void assign_buffer(QELi_buffer* source) override;
  void assign(const uint8_t* source, uint32_t n) override;
  void append_wstring(const char16_t* text) override;
  void append_string(const char* text) override;
  void append(const uint8_t* source, uint32_t n) override;
  uint8_t at(uint32_t index) override;
  int32_t compare(const uint8_t* other, uint32_t n) override;
  int32_t compare_buffer(QELi_buffer* other) override;

  ~QEL_buffer() override;
  /// Wipes (when wipe_on_free) and frees the storage and nulls the pointer; leaves
  /// size and capacity to the caller.
  virtual void free_storage();

  uint32_t capacity() const noexcept { return capacity_; }
  uint32_t wipe_on_free() const noexcept { return wipe_on_free_; }

 private:
  // size_ + n as a new size; throws the allocation failure when it passes 32 bits.
  uint32_t grown_size(uint32_t n) const;
  // Moves to fresh zeroed storage of exactly n bytes holding the first `kept` bytes
  // of the old one and, at size(), tail_length bytes from tail (which may point
  // into the old storage); the size is cut to n. The buffer is unchanged when the
  // allocation fails.
  void reallocate(uint32_t n, uint32_t kept, const uint8_t* tail, uint32_t tail_length);

  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t capacity_ = 0;
  uint32_t wipe_on_free_;
};

#endif
