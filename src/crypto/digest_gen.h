// The digest generator: SHA-1 and SHA-256 of one buffer by algorithm name.
#ifndef QEL_CRYPTO_DIGEST_GEN_H
#define QEL_CRYPTO_DIGEST_GEN_H

#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/crypto.h"
#include "qel/factory.h"

/// Served as "class QELi_crypto_digest_gen"; holds its outer factory (never used for
/// requests). Construction throws QEL_exception 0xCC000009 in the error state.
class QEL_crypto_digest_gen final : public QEL_object<QEL_crypto_digest_gen, QELi_crypto_digest_gen> {
 public:
  explicit QEL_crypto_digest_gen(QELi_factory* outer);
  QEL_crypto_digest_gen(const QEL_crypto_digest_gen&) = delete;
  QEL_crypto_digest_gen& operator=(const QEL_crypto_digest_gen&) = delete;

  /// Hashes input in one update in a context pair of its own; the output is resized
  /// only after the input is consumed, so input and output may be the same buffer.
  /// Failures throw QEL_initialization_exception 0xCC000007; null buffers throw
  /// QEL_invalid_parameter_exception.
  void compute_digest(QELi_buffer* input, QELi_buffer* output, const char16_t* algorithm) override;

  ~QEL_crypto_digest_gen() override;

 private:
  QEL_interface_ptr<QELi_factory> factory_;
};

#endif
