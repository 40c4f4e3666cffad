// Secret-key objects: raw key bytes for the symmetric ciphers.
#ifndef QEL_TOOLKIT_SECRET_KEY_H
#define QEL_TOOLKIT_SECRET_KEY_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/context.h"
#include "toolkit/secure_bytes.h"

namespace qel::toolkit {

class secret_key;
using secret_key_ptr = std::unique_ptr<secret_key>;

/// A copy of raw secret-key bytes, wiped when the object goes.
class secret_key {
 public:
  /// Creates a key object holding a copy of n bytes at p. A null p is refused (a key
  /// needs bytes), also with n = 0; any length is accepted here, the cipher's init
  /// checks it. Step "secret_key.create".
  static status create(library_context& library, const uint8_t* p, std::size_t n,
                       secret_key_ptr& out) noexcept;

  secret_key(const secret_key&) = delete;
  secret_key& operator=(const secret_key&) = delete;
  ~secret_key() = default;

  const uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }

 private:
  secret_key() noexcept = default;
  secure_bytes bytes_;
};

}  // namespace qel::toolkit

#endif
