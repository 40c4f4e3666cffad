// The piecewise digest: SHA-1 and SHA-256 of a message fed in any number of pieces.
#ifndef QEL_CRYPTO_DIGEST_STREAM_H
#define QEL_CRYPTO_DIGEST_STREAM_H

#include <memory>

#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/digest_stream.h"
#include "qel/factory.h"

namespace qel {
struct context_pair;
namespace toolkit {
class digest;
}
}  // namespace qel

/// Served as "class QELi_crypto_digest_stream"; holds its outer factory (never used
/// for requests). Construction throws QEL_exception 0xCC000009 in the error state.
class QEL_crypto_digest_stream final
    : public QEL_object<QEL_crypto_digest_stream, QELi_crypto_digest_stream> {
 public:
  explicit QEL_crypto_digest_stream(QELi_factory* outer);
  QEL_crypto_digest_stream(const QEL_crypto_digest_stream&) = delete;
  QEL_crypto_digest_stream& operator=(const QEL_crypto_digest_stream&) = delete;

  void start(const char16_t* algorithm) override;
  void update(const uint8_t* data, uint32_t length) override;
  void finish(QELi_buffer* output) override;

  ~QEL_crypto_digest_stream() override;

 private:
  /// Frees the digest before the context pair it was made in.
  void abandon() noexcept;

  QEL_interface_ptr<QELi_factory> factory_;
  std::unique_ptr<qel::context_pair> pair_;
  std::unique_ptr<qel::toolkit::digest> md_;
};

#endif
