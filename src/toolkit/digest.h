// Digest objects: SHA-1 and SHA-256 (FIPS 180-4).
#ifndef QEL_TOOLKIT_DIGEST_H
#define QEL_TOOLKIT_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/context.h"
#include "toolkit/handles.h"

struct evp_md_st;

namespace qel::toolkit {

class digest;
using digest_ptr = std::unique_ptr<digest>;

/// init, any number of updates, final; init again to start over.
class digest {
 public:
  /// Creates a digest for `algorithm` when the context's resource list provides it as
  /// a digest; flags must be 0. Step "digest.create".
  static status create(crypto_context& context, int32_t algorithm, uint32_t flags, digest_ptr& out) noexcept;

  digest(const digest&) = delete;
  digest& operator=(const digest&) = delete;
  ~digest();

  int32_t algorithm() const noexcept { return algorithm_; }
  /// The digest length in bytes (20 or 32).
  std::size_t length() const noexcept;
  /// Step "digest.init".
  status init() noexcept;
  /// Hashes n bytes at data. A null data pointer is refused, also with n = 0. Step
  /// "digest.update".
  status update(const uint8_t* data, std::size_t n) noexcept;
  /// Writes the digest to out. length is in: the capacity at out (at least
  /// length()), out: the digest length. Step "digest.final".
  status final(uint8_t* out, std::size_t& length) noexcept;

 private:
  digest(int32_t algorithm, const evp_md_st* md, md_ctx_ptr ctx) noexcept;

  int32_t algorithm_;
  const evp_md_st* md_;
  md_ctx_ptr ctx_;
  bool initialised_ = false;
};

}  // namespace qel::toolkit

#endif
