// The library's random generator.
#ifndef QEL_RANDOM_CRYPTO_RANDOM_GEN_H
#define QEL_RANDOM_CRYPTO_RANDOM_GEN_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/factory.h"
#include "qel/random.h"
#include "toolkit/context.h"
#include "toolkit/drbg.h"
#include "toolkit/entropy_callback.h"

namespace qel {

/// The DRBG's entropy callback: asks the factory in context for a
/// "class QELi_rand_entropy_fips", else a "class QELi_rand_entropy", and lets it fill
/// the buffer; *out_count receives what get_entropy returned, *out_length its
/// produced count. Returns 0, or 0xCC00000A (both outputs 0) when there is no factory
/// or no source. An exception of the source passes through unchanged.
uint32_t entropy_callback(void* context, uint8_t* buffer, uint32_t buffer_size, uint32_t requested,
                          uint32_t* out_count, uint32_t* out_length);

}  // namespace qel

/// HMAC_DRBG (SHA-256) fed through entropy_callback from the factory tree's entropy
/// source. Created lazily on first use, kept for the object's life; safe to share
/// between threads (the set-up is serialised, the DRBG locks itself).
class QEL_crypto_random_gen final : public QEL_object<QEL_crypto_random_gen, QELi_rand_source> {
 public:
  /// Throws QEL_exception 0xCC000009 in the error state. factory may be null (every
  /// entropy request then fails); otherwise it is held with a reference.
  explicit QEL_crypto_random_gen(QELi_factory* factory);
  QEL_crypto_random_gen(const QEL_crypto_random_gen&) = delete;
  QEL_crypto_random_gen& operator=(const QEL_crypto_random_gen&) = delete;
  ~QEL_crypto_random_gen() override;

  /// fill_random after the error-state test.
  uint32_t get_random(uint32_t length, uint8_t* buffer) override;
  /// Reseeds the DRBG with data as additional input. Throws only the error-state
  /// exception; every other failure (and an entropy source's exception) is dropped.
  void add_seed(const uint8_t* data, uint32_t length) override;

  /// Fills buffer[0, length) with DRBG output; returns 0. Up to ten generate attempts;
  /// when all fail the module enters the error state and QEL_crypto_random_gen_exception
  /// 0xCC060006 is thrown. A null buffer with length > 0 throws
  /// QEL_invalid_parameter_exception 0xCC000003 before anything is tried.
  virtual uint32_t fill_random(uint8_t* buffer, uint32_t length);
  /// Fills exactly 4 bytes.
  virtual void fill_random_word(uint8_t* buffer);
  /// Creates what is still missing: library context, crypto context, DRBG with the
  /// callback; then asks the factory for a FIPS entropy source while none is held.
  virtual void initialise();

 private:
  QEL_interface_ptr<QELi_factory> factory_;
  std::atomic<QELi_rand_entropy_fips*> fips_entropy_{nullptr};
  qel::toolkit::entropy_callback callback_ = nullptr;
  QELi_factory* callback_context_ = nullptr;
  qel::toolkit::library_context_ptr library_;
  qel::toolkit::crypto_context_ptr crypto_;
  qel::toolkit::drbg_ptr drbg_;
  std::mutex setup_;  // the three handles are set under it, once each
};

#endif
