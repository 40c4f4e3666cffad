// Reading and writing keys: PKCS #1 (RFC 8017, A.1), PKCS #8 PrivateKeyInfo
// (RFC 5208) and SubjectPublicKeyInfo (RFC 5280), all in DER.
#ifndef QEL_TOOLKIT_KEY_IO_H
#define QEL_TOOLKIT_KEY_IO_H

#include <cstddef>
#include <cstdint>

#include "toolkit/key.h"
#include "toolkit/memory_stream.h"

namespace qel::toolkit {

/// How a key is encoded.
enum class key_format : uint8_t {
  binary,     ///< the key's own DER form: RSAPrivateKey / RSAPublicKey for RSA
  container,  ///< PrivateKeyInfo for private keys, SubjectPublicKeyInfo for public keys
};

/// Reads a private key from all unread bytes of `in` (format must be binary):
/// - status::ok with a decoded key when the bytes are one complete key of the
///   context's type in its own DER form (for RSA a PKCS #1 RSAPrivateKey);
/// - status::pkcs8_kept with the structure kept undecoded in `out` when they are one
///   complete PKCS #8 PrivateKeyInfo or EncryptedPrivateKeyInfo (decode_pkcs8 next);
/// - any other status, and no key object, otherwise.
/// Step "key.read_private".
status read_private_key(memory_stream& in, key_context& context, key_format format,
                        key_object_ptr& out) noexcept;

/// Decodes the unencrypted PrivateKeyInfo kept in key into a key: algorithm
/// rsaEncryption (1.2.840.113549.1.1.1) or id-dsa (1.2.840.10040.4.1) only. Fails for
/// an EncryptedPrivateKeyInfo (no password is given) and when nothing is kept. Step
/// "key.decode_pkcs8".
status decode_pkcs8(key_object& key) noexcept;

/// Writes the private key in `format` to out; flags must be 0. Step
/// "key.write_private".
status write_private_key(memory_stream& out, const key_object& key, key_format format,
                         uint32_t flags) noexcept;

/// Writes the public part of the key in `format` to out; flags must be 0. Step
/// "key.write_public".
status write_public_key(memory_stream& out, const key_object& key, key_format format,
                        uint32_t flags) noexcept;

/// Reads exactly n bytes of a DER key of the context's type in its own form (for RSA
/// a PKCS #1 RSAPrivateKey / RSAPublicKey); trailing bytes are refused. Steps
/// "key.read_private_der", "key.read_public_der".
status read_private_key_der(key_context& context, const uint8_t* p, std::size_t n,
                            key_object_ptr& out) noexcept;
status read_public_key_der(key_context& context, const uint8_t* p, std::size_t n,
                           key_object_ptr& out) noexcept;

}  // namespace qel::toolkit

#endif
