// An extension of the library: message digests computed piece by piece, for inputs
// that do not fit in memory at once (a disk image, a pipe). The one-call digest
// generator (QELi_crypto_digest_gen) is unchanged; this interface has its own name,
// "class QELi_crypto_digest_stream", and gives the same digests for the same bytes.
#ifndef QEL_DIGEST_STREAM_H
#define QEL_DIGEST_STREAM_H

#include <cstdint>

#include "qel/buffer.h"
#include "qel/instance.h"

/// SHA-1 (20 bytes) or SHA-256 (32 bytes) of a message fed in pieces: start, any
/// number of update calls, finish; start again for the next message. A new object
/// per request, served by the cryptographic-services factory; it refuses to be made
/// (the request answers null) while the module is in the error state.
///
/// One object serves one thread at a time; objects of their own serve threads in
/// parallel. Every operation throws QEL_exception 0xCC000009 while the module is in
/// the error state. The toolkit contexts a digest needs are held from start to
/// finish and freed by finish, by the next start and by release.
class QEL_VISIBLE QELi_crypto_digest_stream : public QELi_instance {
 public:
  /// Begins a message for algorithm u"SHA1" or u"SHA256" (names as for
  /// QELi_crypto_digest_gen: "-" reads as "_"), discarding any message in progress.
  /// Throws QEL_initialization_exception 0xCC000007: "Invalid algorithm passed" for a
  /// name the library does not know, "Failed to create digest cryptographic object"
  /// for a known name that is no digest (u"MD5", u"AES_256_CBC"); a null name throws
  /// QEL_invalid_parameter_exception (0xCC000003).
  virtual void start(const char16_t* algorithm) = 0;
  /// Hashes length bytes at data into the message in progress (data may be null when
  /// length is 0). Without a message in progress, or when the toolkit refuses, throws
  /// QEL_initialization_exception 0xCC000007 "Digest update failure"; the message is
  /// then abandoned (start again).
  virtual void update(const uint8_t* data, uint32_t length) = 0;
  /// Ends the message: output holds exactly the digest (20 or 32 bytes) afterwards.
  /// Without a message in progress throws QEL_initialization_exception 0xCC000007
  /// "Digest final failure" with output untouched; a null output throws
  /// QEL_invalid_parameter_exception with the message still in progress.
  virtual void finish(QELi_buffer* output) = 0;
};

#endif
