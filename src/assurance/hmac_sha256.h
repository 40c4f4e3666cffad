// HMAC with SHA-256 (RFC 2104, FIPS 198-1) on the library's own SHA-256.
#ifndef QEL_ASSURANCE_HMAC_SHA256_H
#define QEL_ASSURANCE_HMAC_SHA256_H

#include <cstddef>
#include <cstdint>

#include "assurance/sha256.h"

namespace qel {

/// One HMAC-SHA-256 computation: the inner and outer SHA-256 states and the two
/// 64-byte key blocks, 464 bytes, trivially copyable. The key blocks are key
/// material: final() wipes the whole context, and a context abandoned before
/// final() must be wiped with clear().
class hmac_sha256 {
 public:
  static constexpr std::size_t block_size = sha256::block_size;
  static constexpr std::size_t value_size = sha256::digest_size;
  /// The longest output of final(): the HMAC value followed by the inner digest.
  static constexpr std::size_t max_output = 2 * value_size;

  /// Starts a computation under key. A key longer than 64 bytes is replaced by its
  /// SHA-256 digest; a shorter one is padded with zeros (RFC 2104, section 2).
  void init(const uint8_t* key, std::size_t key_length) noexcept;
  /// Authenticates n more bytes; a null data pointer adds nothing.
  void update(const uint8_t* data, std::size_t n) noexcept;
  /// Writes the first m bytes (m at most 64) of the HMAC value followed by the
  /// inner digest to out, then wipes the context. So m up to 32 yields a truncated
  /// HMAC value, and m from 33 to 64 appends that many more bytes of the inner hash.
  void final(uint8_t* out, std::size_t m) noexcept;
  /// Wipes the context.
  void clear() noexcept;

 private:
  sha256 inner_;
  sha256 outer_;
  uint8_t inner_key_block_[block_size];
  uint8_t outer_key_block_[block_size];
};

static_assert(sizeof(hmac_sha256) == 464, "the integrity work area counts on a 464-byte HMAC context");

}  // namespace qel

#endif
