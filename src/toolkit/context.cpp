/*
 * Creates library contexts and the crypto contexts that sit on them. Each stores only a pointer to
 * what it was made from, which must therefore live longer. Both create functions clear the out
 * pointer first, so a refusal leaves it null.
 */
#include "toolkit/context.h"

#include <new>

#include "toolkit/fault_seam.h"
#include "toolkit/openssl_algorithms.h"

namespace qel::toolkit {

status library_context::create(const resource_list& list, uint32_t flags, library_context_ptr& out) noexcept {
  out.reset();
  if (step_fails("library_context.create")) {
    return status::injected_failure;
  }
  if (flags != 0) {
    return status::invalid_argument;
  }
  // A failed allocation gives null here, reported below as out_of_memory.
  out.reset(new (std::nothrow) library_context(list));
  return out ? status::ok : status::out_of_memory;
}

ossl_lib_ctx_st* library_context::openssl() const noexcept { return openssl_library_context(); }

status crypto_context::create(library_context& library, uint32_t flags, crypto_context_ptr& out) noexcept {
  out.reset();
  if (step_fails("crypto_context.create")) {
    return status::injected_failure;
  }
  if (flags != 0) {
    return status::invalid_argument;
  }
  out.reset(new (std::nothrow) crypto_context(library));
  return out ? status::ok : status::out_of_memory;
}

}  // namespace qel::toolkit
