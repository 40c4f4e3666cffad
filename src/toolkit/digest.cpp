/*
 * Computes message digests through OpenSSL, with failures returned as status values and OpenSSL's
 * error queue cleared when one of its digest calls fails. The order is create, init, any number of
 * updates, then final; a flag set by init and dropped by final enforces it, so each new message
 * needs another init.
 */
#include "toolkit/digest.h"

#include <new>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "toolkit/fault_seam.h"
#include "toolkit/openssl_algorithms.h"

namespace qel::toolkit {

digest::digest(int32_t algorithm, const EVP_MD* md, md_ctx_ptr ctx) noexcept
    : algorithm_(algorithm), md_(md), ctx_(std::move(ctx)) {}

digest::~digest() = default;

status digest::create(crypto_context& context, int32_t algorithm, uint32_t flags, digest_ptr& out) noexcept {
  out.reset();
  if (step_fails("digest.create")) {
    return status::injected_failure;
  }
  if (flags != 0) {
    return status::invalid_argument;
  }
  if (!context.provides(object_class::digest, algorithm)) {
    return status::not_provided;
  }
  const EVP_MD* md = fetched_digest(algorithm);
  if (md == nullptr) {
    return status::not_provided;
  }
  md_ctx_ptr ctx(EVP_MD_CTX_new());
  if (!ctx) {
    return status::out_of_memory;
  }
  out.reset(new (std::nothrow) digest(algorithm, md, std::move(ctx)));
  return out ? status::ok : status::out_of_memory;
}

std::size_t digest::length() const noexcept { return static_cast<std::size_t>(EVP_MD_get_size(md_)); }

status digest::init() noexcept {
  // Cleared first, so a failed restart also blocks update and final.
  initialised_ = false;
  if (step_fails("digest.init")) {
    return status::injected_failure;
  }
  if (EVP_DigestInit_ex2(ctx_.get(), md_, nullptr) != 1) {
    ERR_clear_error();
    return status::failure;
  }
  initialised_ = true;
  return status::ok;
}

status digest::update(const uint8_t* data, std::size_t n) noexcept {
  if (step_fails("digest.update")) {
    return status::injected_failure;
  }
  if (!initialised_) {
    return status::not_initialised;
  }
  // Null is refused even when n is 0.
  if (data == nullptr) {
    return status::invalid_argument;
  }
  if (EVP_DigestUpdate(ctx_.get(), data, n) != 1) {
    ERR_clear_error();
    return status::failure;
  }
  return status::ok;
}

status digest::final(uint8_t* out, std::size_t& length) noexcept {
  // length carries the capacity in and is zeroed at once, so a failing call reports 0 bytes.
  const std::size_t capacity = length;
  length = 0;
  if (step_fails("digest.final")) {
    return status::injected_failure;
  }
  if (!initialised_) {
    return status::not_initialised;
  }
  // With a 32-byte digest, a capacity of 20 is refused here. The digest is still initialised, so
  // the caller can try again after setting length anew.
  if (out == nullptr || capacity < this->length()) {
    return status::buffer_too_small;
  }
  unsigned int written = 0;
  // Dropped before the OpenSSL call, so even a failed finish requires a new init.
  initialised_ = false;
  if (EVP_DigestFinal_ex(ctx_.get(), out, &written) != 1) {
    ERR_clear_error();
    return status::failure;
  }
  tamper_output("digest.final", out, written);
  length = written;
  return status::ok;
}

}  // namespace qel::toolkit
