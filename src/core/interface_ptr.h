// The owning pointer used inside the library, and the typed request built on it.
#ifndef QEL_CORE_INTERFACE_PTR_H
#define QEL_CORE_INTERFACE_PTR_H

#include <type_traits>
#include <typeinfo>
#include <utility>

#include "core/boundary.h"
#include "qel/factory.h"

namespace qel {
/// Tag of the sharing constructor: QEL_interface_ptr(qel::share, p).
struct share_t {
  explicit share_t() = default;
};
inline constexpr share_t share{};
}  // namespace qel

/// Holds one reference to a T. Construction from a pointer and reset() adopt the
/// reference the caller owns (no add_ref); construction with qel::share adds a
/// reference of its own, for a pointer the caller keeps. Destruction and reset
/// release it.
template <class T>
class QEL_interface_ptr {
 public:
  QEL_interface_ptr() noexcept = default;
  explicit QEL_interface_ptr(T* adopted) noexcept : p_(adopted) {}
  QEL_interface_ptr(qel::share_t, T* shared) noexcept : p_(shared) {
    if (p_ != nullptr) {
      p_->add_ref();
    }
  }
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
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  /// Gives up the reference without releasing it.
  T* detach() noexcept { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

/// Converts an instance the caller owns to T with a type test, handing the
/// reference on; an instance of another type is released and counts as none. Usual
/// may name the concrete class that usually arrives: an object of exactly that class
/// is recognised by its type alone, a fraction of the cost of the general down-cast.
template <class T, class Usual = void>
T* qel_as(QELi_instance* got) {
  if (got == nullptr) {
    return nullptr;
  }
  // An object of the caller's own module (its own factory answered for itself)
  // carries type information of another ABI, which cannot be tested here: none.
  if (qel::boundary::is_foreign(got)) {
    qel::boundary::call_out([&] { got->release(); }, qel::boundary::ignore);
    return nullptr;
  }
  if constexpr (!std::is_void_v<Usual>) {
    static_assert(std::is_base_of_v<T, Usual>, "the usual class must be a T");
    if (typeid(*got) == typeid(Usual)) {
      return static_cast<Usual*>(got);
    }
  }
  T* typed = dynamic_cast<T*>(got);
  if (typed == nullptr) {
    got->release();
  }
  return typed;
}

/// Asks factory for `name` with outer null and converts the result with
/// qel_as<T, Usual>. A factory may be the caller's own, so the answer is always
/// type-tested.
template <class T, class Usual = void>
T* qel_request(QELi_factory* factory, const char* name) {
  if (factory == nullptr) {
    return nullptr;
  }
  if (qel::boundary::is_foreign(factory)) {
    // The caller's own factory: an exception it throws counts as no answer.
    QELi_instance* got = nullptr;
    qel::boundary::call_out([&] { got = factory->create_interface(name, nullptr); }, qel::boundary::ignore);
    return qel_as<T, Usual>(got);
  }
  return qel_as<T, Usual>(factory->create_interface(name, nullptr));
}

#endif
