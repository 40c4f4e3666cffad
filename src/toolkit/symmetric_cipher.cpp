/*
 * Runs symmetric ciphers through OpenSSL's EVP interface behind a small state machine. An init
 * checks key and IV and sets mode_, which decides which of encrypt, decrypt and update may follow.
 * These three work out how much output can arise, refuse a smaller capacity, and only then let run
 * feed the data to EVP. encrypt and decrypt finish the message and reset mode_, so they need a new
 * init, while update keeps it and tracks partial blocks in pending_.
 */
#include "toolkit/symmetric_cipher.h"

#include <algorithm>
#include <new>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "toolkit/fault_seam.h"
#include "toolkit/openssl_algorithms.h"

namespace qel::toolkit {
namespace {

// EVP takes int lengths: larger inputs go through in chunks of whole blocks.
constexpr std::size_t max_chunk = std::size_t{1} << 30;

}  // namespace

symmetric_cipher::symmetric_cipher(int32_t algorithm, const EVP_CIPHER* cipher, cipher_ctx_ptr ctx) noexcept
    : algorithm_(algorithm), cipher_(cipher), ctx_(std::move(ctx)) {}

symmetric_cipher::~symmetric_cipher() = default;

status symmetric_cipher::create(crypto_context& context, int32_t algorithm, uint32_t flags,
                                symmetric_cipher_ptr& out) noexcept {
  out.reset();
  if (step_fails("cipher.create")) {
    return status::injected_failure;
  }
  if (flags != 0) {
    return status::invalid_argument;
  }
  if (!context.provides(object_class::symmetric_cipher, algorithm)) {
    return status::not_provided;
  }
  const EVP_CIPHER* cipher = fetched_cipher(algorithm);
  if (cipher == nullptr) {
    return status::not_provided;
  }
  cipher_ctx_ptr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    return status::out_of_memory;
  }
  out.reset(new (std::nothrow) symmetric_cipher(algorithm, cipher, std::move(ctx)));
  return out ? status::ok : status::out_of_memory;
}

status symmetric_cipher::block_size(uint32_t& out) const noexcept {
  if (step_fails("cipher.block_size")) {
    return status::injected_failure;
  }
  out = static_cast<uint32_t>(EVP_CIPHER_get_block_size(cipher_));
  return status::ok;
}

status symmetric_cipher::set_padding(bool on) noexcept {
  if (step_fails("cipher.set_padding")) {
    return status::injected_failure;
  }
  padding_ = on;
  return status::ok;
}

status symmetric_cipher::encrypt_init(const secret_key& key, const uint8_t* iv,
                                      std::size_t iv_length) noexcept {
  if (step_fails("cipher.encrypt_init")) {
    return status::injected_failure;
  }
  return init(mode::encrypting, key, iv, iv_length);
}

status symmetric_cipher::decrypt_init(const secret_key& key, const uint8_t* iv,
                                      std::size_t iv_length) noexcept {
  if (step_fails("cipher.decrypt_init")) {
    return status::injected_failure;
  }
  return init(mode::decrypting, key, iv, iv_length);
}

status symmetric_cipher::init(mode m, const secret_key& key, const uint8_t* iv,
                              std::size_t iv_length) noexcept {
  // Cleared first, so an init that fails also ends the previous one: the object refuses data until
  // an init succeeds.
  mode_ = mode::none;
  if (key.size() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher_))) {
    return status::invalid_argument;
  }
  // A cipher without an IV reports length 0, so any iv is ignored and null goes to EVP. A longer
  // IV than needed is accepted, and EVP reads only the needed bytes.
  const auto needed_iv = static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher_));
  if (needed_iv > 0 && (iv == nullptr || iv_length < needed_iv)) {
    return status::invalid_argument;
  }
  const unsigned char* used_iv = needed_iv > 0 ? iv : nullptr;
  const int ok = m == mode::encrypting
                     ? EVP_EncryptInit_ex2(ctx_.get(), cipher_, key.data(), used_iv, nullptr)
                     : EVP_DecryptInit_ex2(ctx_.get(), cipher_, key.data(), used_iv, nullptr);
  // EVP pads after every init. Encryption without padding takes whole blocks only and
  // skips the final call, so only decryption has to turn EVP's padding off (a
  // parameter call that costs as much as a block of AES).
  if (ok != 1 || (!padding_ && m == mode::decrypting && EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1)) {
    ERR_clear_error();
    return status::failure;
  }
  mode_ = m;
  pending_ = 0;
  return status::ok;
}

status symmetric_cipher::run(const uint8_t* in, std::size_t n, uint8_t* out, std::size_t capacity,
                             std::size_t& written) noexcept {
  written = 0;
  std::size_t done = 0;
  while (done < n) {
    const std::size_t chunk = std::min(n - done, max_chunk);
    int produced = 0;
    if (EVP_CipherUpdate(ctx_.get(), out + written, &produced, in + done, static_cast<int>(chunk)) != 1) {
      ERR_clear_error();
      return status::failure;
    }
    // Input and output advance separately, because EVP may hold back a block and produce less than
    // it was fed.
    written += static_cast<std::size_t>(produced);
    done += chunk;
    if (written > capacity) {  // cannot happen with the bounds checked by the callers
      return status::failure;
    }
  }
  return status::ok;
}

status symmetric_cipher::encrypt(const uint8_t* in, std::size_t n, uint8_t* out,
                                 std::size_t& out_length) noexcept {
  // out_length carries the capacity in, so it is saved before being zeroed; every failure then
  // reports 0 bytes.
  const std::size_t capacity = out_length;
  out_length = 0;
  if (step_fails("cipher.encrypt")) {
    return status::injected_failure;
  }
  if (mode_ != mode::encrypting) {
    return status::not_initialised;
  }
  mode_ = mode::none;  // a one-call operation ends the init either way
  if (n == 0 || in == nullptr || out == nullptr) {
    return status::invalid_argument;
  }
  const auto block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher_));
  std::size_t result = n;
  if (block > 1) {
    if (padding_) {
      // With 16-byte blocks, 20 input bytes give (1 + 1) * 16 = 32, and 16 input bytes also give
      // 32, because a full block of padding follows whole blocks.
      result = (n / block + 1) * block;  // PKCS #7 always adds 1 to block bytes
    } else if (n % block != 0) {
      return status::invalid_argument;
    }
  }
  // The first test catches wrap-around: with a 64-bit size_t, an n of 2^64 - 1 makes the padded
  // length 2^64, which wraps to 0.
  if (result < n || capacity < result) {
    return status::buffer_too_small;
  }
  std::size_t written = 0;
  if (status s = run(in, n, out, capacity, written); failed(s)) {
    return s;
  }
  // init leaves EVP's padding on when encrypting, so a final call with padding off would append a
  // padding block: 32 input bytes would give 48 instead of 32.
  if (padding_ || block == 1) {  // without padding, whole blocks are all out already
    int final_bytes = 0;
    if (EVP_EncryptFinal_ex(ctx_.get(), out + written, &final_bytes) != 1) {
      ERR_clear_error();
      return status::failure;
    }
    written += static_cast<std::size_t>(final_bytes);
  }
  if (written != result) {
    return status::failure;
  }
  tamper_output("cipher.encrypt", out, written);
  out_length = written;
  return status::ok;
}

status symmetric_cipher::decrypt(const uint8_t* in, std::size_t n, uint8_t* out,
                                 std::size_t& out_length) noexcept {
  const std::size_t capacity = out_length;
  out_length = 0;
  if (step_fails("cipher.decrypt")) {
    return status::injected_failure;
  }
  if (mode_ != mode::decrypting) {
    return status::not_initialised;
  }
  // The init is used up before the arguments are checked, so even a retry after buffer_too_small
  // needs a new decrypt_init.
  mode_ = mode::none;
  if (n == 0 || in == nullptr || out == nullptr) {
    return status::invalid_argument;
  }
  const auto block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher_));
  if (block > 1 && n % block != 0) {
    return status::invalid_argument;
  }
  if (capacity < n) {  // decryption never yields more than its input
    return status::buffer_too_small;
  }
  std::size_t written = 0;
  // With padding on, EVP holds back the last block until the final call has checked it: 32 input
  // bytes give 16 here and 0 to 15 more at the end. If run fails, the final call is skipped and
  // control falls through to the wipe.
  status s = run(in, n, out, capacity, written);
  if (succeeded(s)) {
    int final_bytes = 0;
    if (EVP_DecryptFinal_ex(ctx_.get(), out + written, &final_bytes) == 1) {
      written += static_cast<std::size_t>(final_bytes);
      tamper_output("cipher.decrypt", out, written);
      out_length = written;
      return status::ok;
    }
    ERR_clear_error();
    s = status::failure;
  }
  // Bad padding: leave no partial plaintext behind.
  OPENSSL_cleanse(out, capacity);
  return s;
}

status symmetric_cipher::update(const uint8_t* in, std::size_t n, uint8_t* out,
                                std::size_t& out_length) noexcept {
  const std::size_t capacity = out_length;
  out_length = 0;
  if (step_fails("cipher.update")) {
    return status::injected_failure;
  }
  if (mode_ == mode::none) {
    return status::not_initialised;
  }
  // Tested before the pointers, so an empty update succeeds even with null in and out.
  if (n == 0) {
    return status::ok;
  }
  if (in == nullptr || out == nullptr) {
    return status::invalid_argument;
  }
  const auto block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher_));
  // Whole blocks with nothing held back come out exactly; otherwise EVP may release
  // a block it held from an earlier call.
  const bool exact =
      block == 1 || (pending_ == 0 && n % block == 0 && (mode_ == mode::encrypting || !padding_));
  // With 16-byte blocks, 20 bytes after an init need a capacity of 36, though 16 come out and 4
  // are held. When decrypting with padding, EVP also keeps back the last whole block, which
  // pending_ does not count; the next call may release it, so the extra block is demanded there
  // even for whole-block input.
  if (capacity < (exact ? n : n + block)) {
    return status::buffer_too_small;
  }
  std::size_t written = 0;
  if (status s = run(in, n, out, capacity, written); failed(s)) {
    return s;
  }
  // After 20 bytes pending_ is 4, and 12 more bring it back to 0. With block size 1 nothing is
  // held and it stays 0.
  if (block > 1) {
    pending_ = (pending_ + n) % block;
  }
  tamper_output("cipher.update", out, written);
  out_length = written;
  return status::ok;
}

}  // namespace qel::toolkit
