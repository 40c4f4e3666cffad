// A byte array that overwrites its storage before giving it back.
#ifndef QEL_TOOLKIT_SECURE_BYTES_H
#define QEL_TOOLKIT_SECURE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "core/secure_wipe.h"

namespace qel::toolkit {

/// Owns a copy of secret bytes (keys, passwords); wipes it on replacement and
/// destruction. Up to inline_capacity bytes live inside the object (no allocation
/// for a cipher key). Never throws: assign reports an allocation failure as false.
class secure_bytes {
 public:
  secure_bytes() noexcept = default;
  secure_bytes(const secure_bytes&) = delete;
  secure_bytes& operator=(const secure_bytes&) = delete;
  ~secure_bytes() { clear(); }

  /// Replaces the contents with n bytes from p (p may be null when n is 0).
  bool assign(const uint8_t* p, std::size_t n) noexcept {
    clear();
    if (n == 0) {
      return true;
    }
    if (n > inline_capacity) {
      data_ = new (std::nothrow) uint8_t[n];
      if (data_ == nullptr) {
        data_ = inline_;
        return false;
      }
    }
    std::memcpy(data_, p, n);
    size_ = n;
    return true;
  }
  void clear() noexcept {
    secure_wipe(data_, size_);
    if (data_ != inline_) {
      delete[] data_;
      data_ = inline_;
    }
    size_ = 0;
  }
  /// The bytes; never null, also when empty.
  const uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

  static constexpr std::size_t inline_capacity = 64;

 private:
  uint8_t inline_[inline_capacity];
  uint8_t* data_ = inline_;
  std::size_t size_ = 0;
};

}  // namespace qel::toolkit

#endif
