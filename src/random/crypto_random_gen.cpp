/*
 * Produces random bytes with an HMAC-SHA-256 DRBG that draws its entropy through entropy_callback
 * from the factory's sources. Requests test the module state first, then let initialise build
 * whatever is missing, and only then touch the DRBG. When a FIPS entropy source is held,
 * fill_random also seeds the DRBG from it before generating. Exceptions a source throws inside a
 * DRBG call are picked up afterwards with take_exception.
 */
#include "random/crypto_random_gen.h"

#include <exception>

#include "algorithms/resource_lists.h"
#include "core/interface_ptr.h"
#include "core/module_state.h"
#include "qel/error_codes.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "toolkit/algorithm_ids.h"

namespace qel {
namespace {

constexpr int generate_attempts = 10;

template <class Source>
bool draw_from(QELi_factory* factory, const char* name, uint8_t* buffer, uint32_t buffer_size,
               uint32_t requested, uint32_t* out_count, uint32_t* out_length) {
  QEL_interface_ptr<Source> source(qel_request<Source>(factory, name));
  if (!source) {
    return false;
  }
  // Starts at 0 because a source may return early without writing its produced count; the RDRAND
  // source does so when the instruction is not supported.
  uint32_t produced = 0;
  *out_count = source->get_entropy(requested, buffer, buffer_size, &produced);
  *out_length = produced;
  return true;
}

[[noreturn]] void throw_init(const char* message) {
  throw QEL_initialization_exception(message, error_initialization);
}

}  // namespace

uint32_t entropy_callback(void* context, uint8_t* buffer, uint32_t buffer_size, uint32_t requested,
                          uint32_t* out_count, uint32_t* out_length) {
  *out_count = 0;
  *out_length = 0;
  auto* factory = static_cast<QELi_factory*>(context);
  if (factory == nullptr) {
    return error_no_entropy_source;
  }
  // The search stops at the first source that exists, not the first that delivers: a FIPS source
  // returning 0 bytes still ends it with result 0, and the counts alone show the shortfall.
  if (draw_from<QELi_rand_entropy_fips>(factory, names::rand_entropy_fips, buffer, buffer_size, requested,
                                        out_count, out_length) ||
      draw_from<QELi_rand_entropy>(factory, names::rand_entropy, buffer, buffer_size, requested, out_count,
                                   out_length)) {
    return 0;
  }
  return error_no_entropy_source;
}

}  // namespace qel

QEL_crypto_random_gen::QEL_crypto_random_gen(QELi_factory* factory) : factory_(qel::share, factory) {
  qel::require_operational();
}

QEL_crypto_random_gen::~QEL_crypto_random_gen() {
  // The atomic holds a raw pointer that owns a reference, so nothing else would release it.
  if (QELi_rand_entropy_fips* fips = fips_entropy_.load()) {
    fips->release();
  }
  // Torn down in reverse order of creation, since the DRBG was made from the crypto context and
  // that from the library context.
  drbg_.reset();
  crypto_.reset();
  library_.reset();
}

void QEL_crypto_random_gen::initialise() {
  namespace tk = qel::toolkit;
  // Each handle is tested separately, so a call that threw midway is resumed by the next one:
  // after a failed DRBG creation, library_ and crypto_ are kept and only the DRBG is tried again.
  std::unique_lock<std::mutex> lock(setup_);
  if (!library_ && failed(tk::library_context::create(qel::service_resource_list, 0, library_))) {
    qel::throw_init("Unable to create library context");
  }
  if (!crypto_ && failed(tk::crypto_context::create(*library_, 0, crypto_))) {
    qel::throw_init("Unable to create cryptographic context");
  }
  if (!drbg_) {
    // Stays local until the callback is registered, so a non-null drbg_ implies a working entropy
    // path. Storing it earlier would make a later call skip the registration after a failure.
    tk::drbg_ptr made;
    if (failed(tk::drbg::create(*crypto_, tk::ids::random_hmac_sha256, 0, made))) {
      qel::throw_init("Failed to create cryptographic object");
    }
    callback_ = &qel::entropy_callback;
    // The DRBG gets a borrowed pointer; factory_ keeps its target alive. The type must stay
    // QELi_factory*, because entropy_callback casts the void pointer back to exactly that.
    callback_context_ = factory_.get();
    if (failed(made->set_entropy_callback(callback_, callback_context_))) {
      qel::throw_init("Failed to set callback for entropy");
    }
    drbg_ = std::move(made);
  }
  lock.unlock();
  // This part runs without the lock, so several threads may each obtain a source; the
  // compare-exchange lets one win. If the factory has none, the pointer stays null and the next
  // call asks again.
  if (fips_entropy_.load(std::memory_order_acquire) == nullptr) {
    QELi_rand_entropy_fips* expected = nullptr;
    QELi_rand_entropy_fips* got =
        qel_request<QELi_rand_entropy_fips>(factory_.get(), qel::names::rand_entropy_fips);
    if (got != nullptr && !fips_entropy_.compare_exchange_strong(expected, got, std::memory_order_acq_rel)) {
      got->release();  // another thread kept one first
    }
  }
}

uint32_t QEL_crypto_random_gen::get_random(uint32_t length, uint8_t* buffer) {
  qel::require_operational();
  return fill_random(buffer, length);
}

void QEL_crypto_random_gen::fill_random_word(uint8_t* buffer) {
  qel::require_operational();
  fill_random(buffer, 4);
}

uint32_t QEL_crypto_random_gen::fill_random(uint8_t* buffer, uint32_t length) {
  qel::require_operational();
  if (buffer == nullptr && length != 0) {
    throw QEL_invalid_parameter_exception("null pointer", qel::error_invalid_parameter);
  }
  initialise();
  if (QELi_rand_entropy_fips* fips = fips_entropy_.load(std::memory_order_acquire)) {
    // The caller's buffer is the staging area; the full length is asked for on
    // every pass.
    uint32_t remaining = length;
    // The return value must equal length, but the produced count drives the loop: for length 32, a
    // source that returns 32 and produces 16 causes two passes and two reseeds.
    while (remaining > 0) {
      uint32_t produced = 0;
      if (fips->get_entropy(length, buffer, length, &produced) != length) {
        throw QEL_crypto_random_gen_exception("Not enough entropy available", qel::error_entropy_shortfall);
      }
      if (produced == 0) {
        throw QEL_crypto_random_gen_exception("Zero bytes of entropy returned", qel::error_entropy_shortfall);
      }
      (void)drbg_->add_seed(buffer, length);
      if (std::exception_ptr raised = drbg_->take_exception()) {
        std::rethrow_exception(raised);
      }
      // Clamped at 0, since a produced count above remaining would wrap the unsigned subtraction
      // and keep the loop running.
      remaining = produced <= remaining ? remaining - produced : 0;
    }
  }
  for (int attempt = 0; attempt < qel::generate_attempts; ++attempt) {
    if (succeeded(drbg_->generate(buffer, length))) {
      return 0;
    }
    // A source that threw ends the request: no further attempt, no error state.
    if (std::exception_ptr raised = drbg_->take_exception()) {
      std::rethrow_exception(raised);
    }
  }
  // Set before the throw, so later calls are stopped by require_operational even if the caller
  // swallows this exception.
  qel::enter_error_state();
  throw QEL_crypto_random_gen_exception("Unable to generate random data", qel::error_random_generation);
}

void QEL_crypto_random_gen::add_seed(const uint8_t* data, uint32_t length) {
  qel::require_operational();
  // The state test stays outside the try block; inside it, its exception would be swallowed with
  // the others.
  try {
    initialise();
    if (QELi_rand_entropy_fips* fips = fips_entropy_.load(std::memory_order_acquire)) {
      fips->get_entropy(0, nullptr, 0, nullptr);
      return;
    }
    if (data != nullptr || length == 0) {
      (void)drbg_->add_seed(data, length);
      (void)drbg_->take_exception();  // an entropy source's exception is dropped too
    }
  } catch (const QEL_exception&) {
    // The library's own failures are not reported by add_seed.
  }
}
