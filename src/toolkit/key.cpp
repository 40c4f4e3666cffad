/*
 * Creates key contexts and key objects, and keeps a key object in at most one of three forms:
 * decoded, plain PKCS #8 or encrypted PKCS #8. Each setter empties the other two slots before it
 * takes ownership of its argument.
 */
#include "toolkit/key.h"

#include <new>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "toolkit/algorithm_ids.h"
#include "toolkit/fault_seam.h"

namespace qel::toolkit {

status key_context::create(library_context& library, uint32_t flags, int32_t key_type,
                           key_context_ptr& out) noexcept {
  out.reset();
  if (step_fails("key_context.create")) {
    return status::injected_failure;
  }
  if (flags != 0 || key_type != ids::rsa_pkcs1) {
    return status::invalid_argument;
  }
  // Only the library's address is kept, so the library context must outlive the key context.
  out.reset(new (std::nothrow) key_context(library, key_type));
  return out ? status::ok : status::out_of_memory;
}

const char* key_context::openssl_key_type() const noexcept { return "RSA"; }

int key_context::openssl_key_id() const noexcept { return EVP_PKEY_RSA; }

status key_object::create_empty(key_context& context, key_object_ptr& out) noexcept {
  out.reset();
  if (step_fails("key.create")) {
    return status::injected_failure;
  }
  // The key holds a plain pointer to its context, which must outlive it.
  out.reset(new (std::nothrow) key_object(context));
  return out ? status::ok : status::out_of_memory;
}

key_object::~key_object() = default;

// A null key leaves the object empty, since the kept structures are dropped in any case.
void key_object::set_native(pkey_ptr key) noexcept {
  pkcs8_.reset();
  encrypted_pkcs8_.reset();
  pkey_ = std::move(key);
}

void key_object::keep_pkcs8(pkcs8_info_ptr info) noexcept {
  pkey_.reset();
  encrypted_pkcs8_.reset();
  pkcs8_ = std::move(info);
}

void key_object::keep_encrypted_pkcs8(x509_sig_ptr info) noexcept {
  pkey_.reset();
  pkcs8_.reset();
  encrypted_pkcs8_ = std::move(info);
}

}  // namespace qel::toolkit
