// Toolkit library contexts and crypto contexts.
//
// A library context is created over a resource list and can create only the objects
// whose (class, algorithm id) pair the list holds. A crypto context is created in a
// library context; objects (ciphers, digests, key derivation, ...) are created in a
// crypto context, key objects and key contexts in a library context. Both contexts
// are small C++ objects: the OpenSSL algorithms behind them are fetched once per
// process (openssl_algorithms.h), so a context pair per service call costs no more
// than two allocations.
//
// Lifetime: an object must not outlive the context it was created in, and a crypto
// context must not outlive its library context (free objects, then the crypto
// context, then the library context).
//
// Adding an object kind: give it a file pair of its own (for example drbg.h/.cpp)
// with a `static status create(crypto_context&, int32_t algorithm, uint32_t flags,
// std::unique_ptr<T>& out) noexcept` that first passes step_fails("<kind>.create")
// and then refuses with status::not_provided unless
// `context.provides(object_class::<kind>, algorithm)`; hold every OpenSSL handle in
// an owner from handles.h and fetch OpenSSL algorithms once per process (see
// openssl_algorithms.h).
#ifndef QEL_TOOLKIT_CONTEXT_H
#define QEL_TOOLKIT_CONTEXT_H

#include <cstdint>
#include <memory>

#include "toolkit/handles.h"
#include "toolkit/resource_list.h"
#include "toolkit/status.h"

namespace qel::toolkit {

class library_context;
class crypto_context;
using library_context_ptr = std::unique_ptr<library_context>;
using crypto_context_ptr = std::unique_ptr<crypto_context>;

class library_context {
 public:
  /// Creates a library context over `list` (which must outlive it); flags must be 0.
  /// Step "library_context.create".
  static status create(const resource_list& list, uint32_t flags, library_context_ptr& out) noexcept;

  library_context(const library_context&) = delete;
  library_context& operator=(const library_context&) = delete;
  ~library_context() = default;

  /// True when the resource list holds (kind, algorithm).
  bool provides(object_class kind, int32_t algorithm) const noexcept {
    return list_->provides(kind, algorithm);
  }
  const resource_list& resources() const noexcept { return *list_; }
  /// The OpenSSL library context that every object of this context uses (shared by
  /// the whole process; null means OpenSSL's default context).
  ossl_lib_ctx_st* openssl() const noexcept;

 private:
  explicit library_context(const resource_list& list) noexcept : list_(&list) {}
  const resource_list* list_;
};

class crypto_context {
 public:
  /// Creates a crypto context in `library`; flags must be 0. Step
  /// "crypto_context.create".
  static status create(library_context& library, uint32_t flags, crypto_context_ptr& out) noexcept;

  crypto_context(const crypto_context&) = delete;
  crypto_context& operator=(const crypto_context&) = delete;
  ~crypto_context() = default;

  library_context& library() const noexcept { return *library_; }
  bool provides(object_class kind, int32_t algorithm) const noexcept {
    return library_->provides(kind, algorithm);
  }

 private:
  explicit crypto_context(library_context& library) noexcept : library_(&library) {}
  library_context* library_;
};

}  // namespace qel::toolkit

#endif
