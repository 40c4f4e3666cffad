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

/// Requests `name` from factory and returns it as T (null when not served). T must
/// be the interface that `name` designates.
template <class T>
ref<T> create(QELi_factory* factory, const char* name) {
  return ref<T>::adopt(static_cast<T*>(factory->create_interface(name, nullptr)));
}

}  // namespace qel

#endif
