// Symmetric-cipher objects: AES-256 in ECB, CBC and CFB128 (FIPS 197, SP 800-38A).
#ifndef QEL_TOOLKIT_SYMMETRIC_CIPHER_H
#define QEL_TOOLKIT_SYMMETRIC_CIPHER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "toolkit/context.h"
#include "toolkit/handles.h"
#include "toolkit/secret_key.h"

struct evp_cipher_st;

namespace qel::toolkit {

class symmetric_cipher;
using symmetric_cipher_ptr = std::unique_ptr<symmetric_cipher>;

/// One cipher operation at a time: init for encryption or decryption, then either
/// one encrypt/decrypt call (all input plus the final block) or any number of
/// update calls (no final block, no buffering when the input is whole blocks).
/// After encrypt/decrypt the object needs a new init.
class symmetric_cipher {
 public:
  /// Creates a cipher for `algorithm` when the context's resource list provides it as
  /// a symmetric cipher; flags must be 0. Step "cipher.create".
  static status create(crypto_context& context, int32_t algorithm, uint32_t flags,
                       symmetric_cipher_ptr& out) noexcept;

  symmetric_cipher(const symmetric_cipher&) = delete;
  symmetric_cipher& operator=(const symmetric_cipher&) = delete;
  ~symmetric_cipher();

  int32_t algorithm() const noexcept { return algorithm_; }
  /// 16 for ECB and CBC, 1 for CFB128. Step "cipher.block_size".
  status block_size(uint32_t& out) const noexcept;
  /// PKCS #7 padding on the last block (on by default); no effect with block size 1.
  /// Takes effect from the next init. Step "cipher.set_padding".
  status set_padding(bool on) noexcept;
  /// Starts an encryption under key; the key must be 32 bytes, the IV at least the
  /// mode's IV length (16 for CBC and CFB128; its first 16 bytes are used; ECB takes
  /// none and ignores it). Steps "cipher.encrypt_init", "cipher.decrypt_init".
  status encrypt_init(const secret_key& key, const uint8_t* iv, std::size_t iv_length) noexcept;
  status decrypt_init(const secret_key& key, const uint8_t* iv, std::size_t iv_length) noexcept;
  /// Encrypts all n input bytes and the final block into out. out_length is in: the
  /// capacity at out, out: the bytes written. Refuses an empty input, a capacity
  /// below the result, and (padding off, block size 16) a partial block. Step
  /// "cipher.encrypt".
  status encrypt(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t& out_length) noexcept;
  /// Decrypts all n input bytes and checks the padding. Refuses an empty input, a
  /// partial block (block size 16), wrong PKCS #7 padding and a capacity below n;
  /// on failure the capacity at out is wiped. Step "cipher.decrypt".
  status decrypt(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t& out_length) noexcept;
  /// Processes n bytes without finishing (padding is not applied). With whole blocks
  /// exactly n bytes come out. Step "cipher.update".
  status update(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t& out_length) noexcept;

 private:
  enum class mode : uint8_t { none, encrypting, decrypting };
  symmetric_cipher(int32_t algorithm, const evp_cipher_st* cipher, cipher_ctx_ptr ctx) noexcept;
  status init(mode m, const secret_key& key, const uint8_t* iv, std::size_t iv_length) noexcept;
  status run(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t capacity,
             std::size_t& written) noexcept;

  int32_t algorithm_;
  const evp_cipher_st* cipher_;
  cipher_ctx_ptr ctx_;
  bool padding_ = true;
  mode mode_ = mode::none;
  std::size_t pending_ = 0;  // input bytes of a partial block fed to update
};

}  // namespace qel::toolkit

#endif
