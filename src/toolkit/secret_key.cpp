/*
 * Copies raw key bytes into a new key object; out is emptied first and filled only after the copy
 * succeeded, so a failure leaves it null.
 */
#include "toolkit/secret_key.h"

#include "toolkit/fault_seam.h"

namespace qel::toolkit {

status secret_key::create(library_context&, const uint8_t* p, std::size_t n, secret_key_ptr& out) noexcept {
  out.reset();
  if (step_fails("secret_key.create")) {
    return status::injected_failure;
  }
  if (p == nullptr) {
    return status::invalid_argument;
  }
  secret_key_ptr key(new (std::nothrow) secret_key());
  if (!key || !key->bytes_.assign(p, n)) {
    return status::out_of_memory;
  }
  out = std::move(key);
  return status::ok;
}

}  // namespace qel::toolkit
