// Caller-side conveniences over qel/qel.h: an owning pointer and a typed request.
#ifndef QEL_QEL_HPP
#define QEL_QEL_HPP

#include <utility>

#include "qel/qel.h"

namespace qel {

/// Owns one reference to a library object. `adopt` takes over a reference the caller
/// already has (what the factory returns); `share` adds one.
template <class T>
class ref {
 public:
  ref() = default;
  static ref adopt(T* p) noexcept { return ref(p); }
  static ref share(T* p) noexcept {
    if (p != nullptr) {
      p->add_ref();
    }
    return ref(p);
  }
  ref(const ref& other) noexcept : p_(other.p_) {
    if (p_ != nullptr) {
      p_->add_ref();
    }
  }
  ref(ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ref& operator=(ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ref() { reset(); }

  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) {
      p->release();
    }
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  /// Gives up ownership without releasing.
  T* detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  explicit ref(T* p) noexcept : p_(p) {}
  T* p_ = nullptr;
};

/// The interface name under which the library serves T (qel/interface_names.h):
/// `interface_name<QELi_buffer>::value` is "class QELi_buffer". Only the interfaces
/// the library names have one.
template <class T>
struct interface_name;

#define QEL_INTERFACE_NAME(type, constant)                \
  template <>                                             \
  struct interface_name<type> {                           \
    static constexpr const char* value = names::constant; \
  }
QEL_INTERFACE_NAME(QELi_buffer, buffer);
QEL_INTERFACE_NAME(QELi_crypto_self_tests, crypto_self_tests);
QEL_INTERFACE_NAME(QELi_crypto_asym_encryptor, crypto_asym_encryptor);
QEL_INTERFACE_NAME(QELi_crypto_asym_encryptor_var_pad, crypto_asym_encryptor_var_pad);
QEL_INTERFACE_NAME(QELi_crypto_asym_key_gen, crypto_asym_key_gen);
QEL_INTERFACE_NAME(QELi_crypto_asym_key_gen2, crypto_asym_key_gen2);
QEL_INTERFACE_NAME(QELi_crypto_digest_gen, crypto_digest_gen);
QEL_INTERFACE_NAME(QELi_crypto_enc_data, crypto_enc_data);
QEL_INTERFACE_NAME(QELi_crypto_pkcs5_hash_gen2, crypto_pkcs5_hash_gen2);
QEL_INTERFACE_NAME(QELi_crypto_pkcs5_hash_gen, crypto_pkcs5_hash_gen);
QEL_INTERFACE_NAME(QELi_crypto_sym_encryptor, crypto_sym_encryptor);
QEL_INTERFACE_NAME(QELi_rand_source, rand_source);
QEL_INTERFACE_NAME(QELi_crypto_pkcs8_to_binary_converter, crypto_pkcs8_to_binary_converter);
QEL_INTERFACE_NAME(QELi_event, event);
QEL_INTERFACE_NAME(QELi_mutex, mutex);
QEL_INTERFACE_NAME(QELi_thread_manager, thread_manager);
QEL_INTERFACE_NAME(QELi_integrity_check, integrity_check);
QEL_INTERFACE_NAME(QELi_fips_mode, fips_mode);
QEL_INTERFACE_NAME(QELi_rand_entropy, rand_entropy);
QEL_INTERFACE_NAME(QELi_rand_entropy_fips, rand_entropy_fips);
QEL_INTERFACE_NAME(QELi_crypto_disk_algs, crypto_disk_algs);
QEL_INTERFACE_NAME(QELi_crypto_info, crypto_info);
QEL_INTERFACE_NAME(QELi_crypto_digest_stream, crypto_digest_stream);
#undef QEL_INTERFACE_NAME

/// Requests `name` from factory and returns the object as T: null when no factory
/// serves the name, and null (the object released again) when what comes back is
/// not a T, so that a wrong name never leads to calling another interface's slots.
template <class T>
ref<T> create(QELi_factory* factory, const char* name) {
  QELi_instance* object = factory->create_interface(name, nullptr);
  if (object == nullptr) {
    return {};
  }
  T* typed = dynamic_cast<T*>(object);
  if (typed == nullptr) {
    object->release();
    return {};
  }
  return ref<T>::adopt(typed);
}

/// create(factory, interface_name<T>::value): the name comes from T itself.
template <class T>
ref<T> create(QELi_factory* factory) {
  return create<T>(factory, interface_name<T>::value);
}

}  // namespace qel

#endif
