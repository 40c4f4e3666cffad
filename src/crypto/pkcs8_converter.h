// The PKCS #8 key converter: PrivateKeyInfo (RFC 5208) in, the key's own DER form
// (RSAPrivateKey of RFC 8017 for RSA) out.
#ifndef QEL_CRYPTO_PKCS8_CONVERTER_H
#define QEL_CRYPTO_PKCS8_CONVERTER_H

#include "core/object.h"
#include "qel/crypto.h"

/// Served as "class QELi_crypto_pkcs8_to_binary_converter"; keeps no factory and
/// works also in the error state. release deletes it directly (no virtual
/// destructor).
class QEL_crypto_pkcs8_to_binary_converter final
    : public QEL_object_nonvirtual<QEL_crypto_pkcs8_to_binary_converter,
                                   QELi_crypto_pkcs8_to_binary_converter> {
 public:
  QEL_crypto_pkcs8_to_binary_converter() = default;
  QEL_crypto_pkcs8_to_binary_converter(const QEL_crypto_pkcs8_to_binary_converter&) = delete;
  QEL_crypto_pkcs8_to_binary_converter& operator=(const QEL_crypto_pkcs8_to_binary_converter&) = delete;
  ~QEL_crypto_pkcs8_to_binary_converter() = default;

  /// Replaces output with the converted key, however long its encoding. Failures throw
  /// QEL_initialization_exception 0xCC000007 and leave output untouched, except a
  /// failed read-back ("Failed to copy private key from BIO to buffer"), which leaves
  /// it wiped with size 4352.
  void convert(QELi_buffer* pkcs8, QELi_buffer* output) override;
};

#endif
