// The toolkit's in-process OpenSSL provider of random sources (toolkit .cpp files
// only: it includes OpenSSL headers).
//
// It offers one EVP_RAND, "QEL-SEED-CALLBACK": a seed source without state of its own
// that answers every request (get_seed, generate) by calling an entropy_callback. It
// serves as the parent of the toolkit's HMAC-DRBGs, so that instantiation and every
// reseed draw their entropy (and nonce) through the callback.
#ifndef QEL_TOOLKIT_RAND_PROVIDER_H
#define QEL_TOOLKIT_RAND_PROVIDER_H

#include <exception>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "toolkit/entropy_callback.h"

namespace qel::toolkit::rand_provider {

/// What a seed-source context calls, set with the parameter binding_param as an
/// octet string holding this struct.
struct binding {
  entropy_callback callback;
  void* context;
};
inline constexpr char binding_param[] = "qel-entropy-binding";

/// The seed source, fetched once per process from a library context of its own
/// (OpenSSL's default context is left as it is). Null when OpenSSL refused.
EVP_RAND* seed_source() noexcept;

/// The exception that a callback threw on this thread since the last call, if any;
/// the slot is emptied.
std::exception_ptr take_exception() noexcept;
/// Empties this thread's slot.
void clear_exception() noexcept;
/// True while this thread's slot holds an exception.
bool exception_pending() noexcept;

/// What every generator of the library's providers answers in its dispatch table:
/// the locking calls (accepted without a lock of their own) and the parameter
/// report of its state, the seed source's strength and its largest request.
int generator_enable_locking(void*) noexcept;
int generator_lock(void*) noexcept;
void generator_unlock(void*) noexcept;
int report_generator_params(OSSL_PARAM params[], int state) noexcept;
const OSSL_PARAM* generator_gettable_params(void*, void*) noexcept;

}  // namespace qel::toolkit::rand_provider

#endif
