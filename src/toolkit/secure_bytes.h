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
/// destruction. Never throws: assign reports an allocation failure as false.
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
    data_ = new (std::nothrow) uint8_t[n];
    if (data_ == nullptr) {
      return false;
    }
    std::memcpy(data_, p, n);
    size_ = n;
    return true;
  }
  void clear() noexcept {
    if (data_ != nullptr) {
      secure_wipe(data_, size_);
      delete[] data_;
      data_ = nullptr;
    }
    size_ = 0;
  }
  const uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qel::toolkit

#endif
