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

/// Every interface the library names, with its constant in qel/interface_names.h.
#define QEL_NAMED_INTERFACES(X)                                              \
  X(QELi_buffer, buffer)                                                     \
  X(QELi_crypto_self_tests, crypto_self_tests)                               \
  X(QELi_crypto_asym_encryptor, crypto_asym_encryptor)                       \
  X(QELi_crypto_asym_encryptor_var_pad, crypto_asym_encryptor_var_pad)       \
  X(QELi_crypto_asym_key_gen, crypto_asym_key_gen)                           \
  X(QELi_crypto_asym_key_gen2, crypto_asym_key_gen2)                         \
  X(QELi_crypto_digest_gen, crypto_digest_gen)                               \
  X(QELi_crypto_enc_data, crypto_enc_data)                                   \
  X(QELi_crypto_pkcs5_hash_gen2, crypto_pkcs5_hash_gen2)                     \
  X(QELi_crypto_pkcs5_hash_gen, crypto_pkcs5_hash_gen)                       \
  X(QELi_crypto_sym_encryptor, crypto_sym_encryptor)                         \
  X(QELi_rand_source, rand_source)                                           \
  X(QELi_crypto_pkcs8_to_binary_converter, crypto_pkcs8_to_binary_converter) \
  X(QELi_event, event)                                                       \
  X(QELi_mutex, mutex)                                                       \
  X(QELi_thread_manager, thread_manager)                                     \
  X(QELi_integrity_check, integrity_check)                                   \
  X(QELi_fips_mode, fips_mode)                                               \
  X(QELi_rand_entropy, rand_entropy)                                         \
  X(QELi_rand_entropy_fips, rand_entropy_fips)                               \
  X(QELi_crypto_disk_algs, crypto_disk_algs)                                 \
  X(QELi_crypto_info, crypto_info)                                           \
  X(QELi_crypto_digest_stream, crypto_digest_stream)                         \
  X(QELi_crypto_disk_paths, crypto_disk_paths)

#define QEL_INTERFACE_NAME(type, constant)                \
  template <>                                             \
  struct interface_name<type> {                           \
    static constexpr const char* value = names::constant; \
  };
QEL_NAMED_INTERFACES(QEL_INTERFACE_NAME)
#undef QEL_INTERFACE_NAME

namespace detail {

/// Interface names compare without regard to ASCII case, as the factories compare.
inline bool same_interface_name(const char* a, const char* b) noexcept {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (lower(*a) != lower(*b)) {
      return false;
    }
  }
  return *a == *b;
}

/// Whether an object served under name is a T: name is that of T or of an
/// interface derived from T.
template <class T>
bool served_as(const char* name) noexcept {
#define QEL_SERVED_AS(type, constant) \
  if (__is_base_of(T, type) && same_interface_name(name, names::constant)) return true;
  QEL_NAMED_INTERFACES(QEL_SERVED_AS)
#undef QEL_SERVED_AS
  return false;
}

}  // namespace detail

/// Requests `name` from factory and returns the object as T: null when no factory
/// serves the name, and null (the object released again) when what comes back is
/// not a T, so that a wrong name never leads to calling another interface's slots.
///
/// Built with MSVC the test is by name (the library's objects carry its own
/// compiler's type information, which MSVC's dynamic_cast cannot read); elsewhere
/// by dynamic_cast.
template <class T>
ref<T> create(QELi_factory* factory, const char* name) {
#if defined(_MSC_VER)
  if (!detail::served_as<T>(name)) {
    return {};
  }
  QELi_instance* object = factory->create_interface(name, nullptr);
  return ref<T>::adopt(static_cast<T*>(object));
#else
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
#endif
}

/// create(factory, interface_name<T>::value): the name comes from T itself.
template <class T>
ref<T> create(QELi_factory* factory) {
  return create<T>(factory, interface_name<T>::value);
}

}  // namespace qel

#endif
