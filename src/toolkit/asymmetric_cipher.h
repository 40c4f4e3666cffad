// Asymmetric-cipher objects: RSA encryption with PKCS #1 v1.5 padding
// (RSAES-PKCS1-v1_5, RFC 8017, 7.2) and raw RSA (RSAEP / RSADP, RFC 8017, 5.1).
#ifndef QEL_TOOLKIT_ASYMMETRIC_CIPHER_H
#define QEL_TOOLKIT_ASYMMETRIC_CIPHER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/context.h"
#include "toolkit/handles.h"
#include "toolkit/key.h"
#include "toolkit/status.h"

namespace qel::toolkit {

class asymmetric_cipher;
using asymmetric_cipher_ptr = std::unique_ptr<asymmetric_cipher>;

enum class asymmetric_operation : uint8_t { public_encrypt, private_decrypt };

/// Why a decryption refused its input, for the callers that retry on it.
enum class input_rejection : uint8_t {
  none,
  too_large_for_modulus,  ///< 10022: the block, read as an integer, is not below the modulus
  longer_than_modulus,    ///< 10023: the block has more bytes than the modulus
};
/// The toolkit's numbers of the two rejections.
inline constexpr int32_t rejection_code(input_rejection r) noexcept {
  return r == input_rejection::too_large_for_modulus ? 10022
         : r == input_rejection::longer_than_modulus ? 10023
                                                     : 0;
}

/// One RSA key, one direction; any number of blocks after init. Raw RSA reads an
/// input block of up to the modulus length as a big-endian integer (it must be below
/// the modulus) and returns a decrypted block as that integer in exactly the capacity
/// given (RFC 8017 I2OSP), so shorter plaintexts round-trip.
class asymmetric_cipher {
 public:
  /// algorithm: RSA_PKCS1 (6) or RSA_PKCS1_RAW (4105), when the context provides it
  /// as an asymmetric cipher. Step "asym_cipher.create".
  static status create(crypto_context& context, int32_t algorithm, asymmetric_operation operation,
                       asymmetric_cipher_ptr& out) noexcept;

  asymmetric_cipher(const asymmetric_cipher&) = delete;
  asymmetric_cipher& operator=(const asymmetric_cipher&) = delete;
  ~asymmetric_cipher();

  /// Binds the key (a decoded RSA key; for decryption a private key). Step
  /// "asym_cipher.init".
  status init(const key_object& key) noexcept;
  /// Binds only the key's modulus length, for a caller that asks the block size and
  /// encrypts nothing: block_size then answers as after init, encrypt and decrypt
  /// refuse. Refuses what init refuses for the key's kind or modulus length. Step
  /// "asym_cipher.init".
  status init_block_size_only(const key_object& key) noexcept;
  /// The modulus length in bytes. Step "asym_cipher.block_size".
  status block_size(uint32_t& out) const noexcept;
  /// Encrypts one block of n bytes (PKCS #1: at most modulus length - 11) into out;
  /// out_length: in the capacity (at least the modulus length), out the bytes
  /// written. Step "asym_cipher.encrypt".
  status encrypt(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t& out_length) noexcept;
  /// Decrypts one block; out_length: in the capacity at out, out the plaintext
  /// length. Nothing beyond the plaintext is written to out, and nothing at all on
  /// failure (a plaintext longer than the capacity fails). On a refused input,
  /// rejection tells which of the two rejections it was. Step "asym_cipher.decrypt".
  status decrypt(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t& out_length,
                 input_rejection& rejection) noexcept;

 private:
  asymmetric_cipher(int32_t algorithm, asymmetric_operation operation) noexcept
      : algorithm_(algorithm), operation_(operation) {}

  int32_t algorithm_;
  asymmetric_operation operation_;
  pkey_ctx_ptr ctx_;
  uint32_t modulus_bytes_ = 0;
};

}  // namespace qel::toolkit

#endif
