// HMAC-SHA-256 (RFC 2104) fed in pieces through the library's piecewise digest, and
// HKDF-SHA-256 (RFC 5869) on it. One object serves one thread at a time.
#ifndef QEL_TOOLS_QEL_STREAM_MAC_H
#define QEL_TOOLS_QEL_STREAM_MAC_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "file_io.h"
#include "session.h"

namespace qel::cli {

class stream_hmac {
 public:
  static constexpr std::size_t size = 32;
  using tag = std::array<uint8_t, size>;

  /// key of at most 64 bytes (the SHA-256 block); the pads are kept, wiped at the end.
  stream_hmac(const session& s, const uint8_t* key, std::size_t key_length);
  void start();
  void update(const uint8_t* data, std::size_t n);
  /// Ends the message; out receives the 32-byte tag.
  void finish(tag& out);

 private:
  qel::ref<QELi_crypto_digest_stream> stream_;
  qel::ref<QELi_buffer> digest_;
  secret_bytes inner_pad_, outer_pad_;
};

/// HKDF-SHA-256: `length` (at most 255 * 32) bytes of output keying material from
/// ikm, salt and info.
secret_bytes hkdf_sha256(const session& s, const uint8_t* ikm, std::size_t ikm_length, const uint8_t* salt,
                         std::size_t salt_length, const uint8_t* info, std::size_t info_length,
                         std::size_t length);

}  // namespace qel::cli

#endif
