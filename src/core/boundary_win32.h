// The Windows boundary's machinery (see core/boundary.h): per interface, a table of
// thunks, one per slot, which the vtables of published objects point at.
//
// A published object's vptr (each interface part's, for a class with several) is
// moved to a copy of its class's vtable, the shadow, in which the interface's slots
// are thunks and every other entry (destructor, class-only operations, the type
// information before the table) is the original. A thunk called while the thread
// runs library code (the depth count is not 0) jumps on to the original at once. A
// thunk called from outside counts the thread in, calls the original, and if that
// throws, catches the exception, copies class, code and message into a plain record,
// leaves its GNU handler and only then raises the MSVC exception: by then every
// library frame below it has been unwound by its own ABI's rules (destructors run,
// locks released, secrets wiped), and no frame of ours with GNU unwind state is left
// between the raise and the caller. A thunk whose slot returns an interface pointer
// publishes the object it hands out.
#ifndef QEL_CORE_BOUNDARY_WIN32_H
#define QEL_CORE_BOUNDARY_WIN32_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/msvc/exception_record.h"
#include "qel/assurance.h"
#include "qel/buffer.h"
#include "qel/crypto.h"
#include "qel/digest_stream.h"
#include "qel/disk.h"
#include "qel/disk_paths.h"
#include "qel/factory.h"
#include "qel/instance.h"
#include "qel/platform.h"
#include "qel/random.h"

namespace qel::boundary {

namespace detail {

/// Library frames on this thread's stack: 0 while it runs caller code.
unsigned& depth() noexcept;

/// The record of this thread's last translated exception (a std::exception's text
/// stays in it while the caller handles the exception).
qel_exception_record& thread_record() noexcept;

/// Fills record from the exception being handled; called inside a catch (...).
void capture_current(qel_exception_record& record) noexcept;

/// The original vtable behind a published object's shadow.
inline void** original_vtable(const void* object) noexcept {
  void** shadow = *static_cast<void** const*>(object);
  return static_cast<void**>(shadow[-3]);
}

/// Moves object's vptr to the shadow whose first slot_count slots fill writes; an
/// object of another module, or one already published with as many slots, stays.
void publish(void* object, std::size_t slot_count, void (*fill)(void** slots)) noexcept;

/// The object create_interface answers for name, published as the interface that
/// the name stands for (qel/interface_names.h).
void publish_named(const char* name, QELi_instance* object) noexcept;

template <class T>
struct interface_pointer : std::false_type {};
template <class T>
struct interface_pointer<T*>
    : std::bool_constant<std::is_base_of_v<QELi_instance, T> && !std::is_same_v<T, QELi_instance>> {};

template <class First, class... Rest>
First first(First value, Rest...) noexcept {
  return value;
}

template <std::size_t K, auto Method>
struct thunk;

template <std::size_t K, class C, class R, class... A, R (C::*Method)(A...)>
struct thunk<K, Method> {
  using original = R(__attribute__((thiscall)) *)(C*, A...);

  static R __attribute__((thiscall)) call(C* self, A... arguments) {
    const auto target = reinterpret_cast<original>(original_vtable(self)[K]);
    unsigned& depth = detail::depth();
    if (depth != 0) {
      return target(self, arguments...);
    }
    depth = 1;
    try {
      if constexpr (std::is_void_v<R>) {
        target(self, arguments...);
        depth = 0;
        return;
      } else {
        R result = target(self, arguments...);
        depth = 0;
        if constexpr (interface_pointer<R>::value) {
          using I = std::remove_pointer_t<R>;
          boundary::publish<I>(result);
        } else if constexpr (std::is_same_v<R, QELi_instance*> && sizeof...(A) == 2) {
          publish_named(first(arguments...), result);  // create_interface(name, outer)
        }
        return result;
      }
    } catch (...) {
      capture_current(thread_record());
    }
    depth = 0;
    qel_msvc_raise(&thread_record());
  }
};

template <class I>
struct slots;

template <std::size_t Offset>
struct filler {
  template <auto... Methods>
  struct with {
    static constexpr std::size_t count = sizeof...(Methods);
    template <std::size_t... Is>
    static void fill(void** out, std::index_sequence<Is...>) {
      ((out[Offset + Is] = reinterpret_cast<void*>(&thunk<Offset + Is, Methods>::call)), ...);
    }
    static void fill(void** out) { fill(out, std::make_index_sequence<count>{}); }
  };
};

template <class Base>
struct base_slots {
  static constexpr std::size_t count = slots<Base>::count;
  static void fill(void** out) { slots<Base>::fill(out); }
};
template <>
struct base_slots<void> {
  static constexpr std::size_t count = 0;
  static void fill(void**) {}
};

#define QEL_BOUNDARY_UNPAREN(...) __VA_ARGS__
#define QEL_BOUNDARY_INTERFACE(interface, base, methods)                             \
  template <>                                                                        \
  struct slots<interface> {                                                          \
    using own = filler<base_slots<base>::count>::with<QEL_BOUNDARY_UNPAREN methods>; \
    static constexpr std::size_t count = base_slots<base>::count + own::count;       \
    static void fill(void** out) {                                                   \
      base_slots<base>::fill(out);                                                   \
      own::fill(out);                                                                \
    }                                                                                \
  };
#include "core/boundary_slots.h"
#undef QEL_BOUNDARY_INTERFACE
#undef QEL_BOUNDARY_UNPAREN

}  // namespace detail

template <class I>
I* publish(I* object) noexcept {
  if (object != nullptr) {
    detail::publish(object, detail::slots<I>::count, &detail::slots<I>::fill);
  }
  return object;
}

}  // namespace qel::boundary

#endif
