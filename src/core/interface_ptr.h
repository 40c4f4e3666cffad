// The owning pointer used inside the library, and the typed request built on it.
#ifndef QEL_CORE_INTERFACE_PTR_H
#define QEL_CORE_INTERFACE_PTR_H

#include <utility>

#include "qel/factory.h"

/// Holds one reference to a T. Construction from a pointer and reset() adopt the
/// reference the caller owns (no add_ref); destruction and reset release it.
template <class T>
class QEL_interface_ptr {
 public:
  QEL_interface_ptr() noexcept = default;
  explicit QEL_interface_ptr(T* adopted) noexcept : p_(adopted) {}
  QEL_interface_ptr(const QEL_interface_ptr&) = delete;
  QEL_interface_ptr& operator=(const QEL_interface_ptr&) = delete;
  QEL_interface_ptr(QEL_interface_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  QEL_interface_ptr& operator=(QEL_interface_ptr&& other) noexcept {
    reset(other.detach());
    return *this;
  }
  virtual ~QEL_interface_ptr() {
    if (p_ != nullptr) {
      p_->release();
    }
  }

  /// Releases the held instance unless it is p itself, then holds p.
  void reset(T* p = nullptr) noexcept {
    if (p != p_ && p_ != nullptr) {
      p_->release();
    }
    p_ = p;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  /// Gives up the reference without releasing it.
  T* detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

/// Asks factory for `name` with outer null and converts the result to T with a
/// type test; a result of another type is released and counts as none.
template <class T>
T* qel_request(QELi_factory* factory, const char* name) {
  if (factory == nullptr) {
    return nullptr;
  }
  QELi_instance* got = factory->create_interface(name, nullptr);
  if (got == nullptr) {
    return nullptr;
  }
  T* typed = dynamic_cast<T*>(got);
  if (typed == nullptr) {
    got->release();
  }
  return typed;
}

#endif
