// The library's boundary toward its callers' code. On Windows the callers are built
// for the MSVC C++ ABI while the library is built by MinGW-w64 (GNU ABI): exceptions
// of one kind cannot unwind frames of the other. So
//   - an exception that an interface operation called by a caller ends with is
//     caught inside the library and raised again as the MSVC C++ exception of the
//     same class (boundary_win32.cpp: every object handed to a caller gets vtables
//     whose interface slots catch and translate; calls made inside the library pass
//     straight through);
//   - caller code that the library calls (a work object's run, an integrity reader)
//     runs through call_out, which catches the exceptions of either ABI.
// Elsewhere both sides share one ABI: publish does nothing and call_out is a plain
// try/catch.
#ifndef QEL_CORE_BOUNDARY_H
#define QEL_CORE_BOUNDARY_H

#include <type_traits>

#include "qel/instance.h"

namespace qel::boundary {

/// An exception thrown by caller code, while it is being handled.
struct thrown {
  const char* (*what_of)(const void* exception);  // null: not derived from std::exception
  const void* exception;
  /// Whether it derives from std::exception (of either ABI).
  bool is_std_exception() const noexcept { return what_of != nullptr; }
  /// Its what() text; call only when is_std_exception().
  const char* what() const { return what_of(exception); }
};

/// Receives an exception thrown by caller code, inside its handler. Must not throw.
using failure_handler = void (*)(void* context, const thrown& exception) noexcept;

/// Calls fn(context), which runs caller code. When that throws, on_failure runs
/// inside the handler and the answer is false.
bool call_out(void (*fn)(void*), void* context, failure_handler on_failure, void* handler_context) noexcept;

/// call_out for a callable and a handler of (const thrown&), both used by reference.
template <class Call, class OnFailure>
bool call_out(Call&& call, OnFailure&& on_failure) noexcept {
  struct frame {
    Call& call;
    OnFailure& on_failure;
  } f{call, on_failure};
  return call_out([](void* c) { static_cast<frame*>(c)->call(); }, &f,
                  [](void* c, const thrown& e) noexcept { static_cast<frame*>(c)->on_failure(e); }, &f);
}

/// A handler that ignores what was thrown.
inline void ignore(const thrown&) noexcept {}

#if defined(_WIN32)
/// Whether object belongs to another module than the library's DLL (a caller's
/// own, built for another ABI): its type information cannot be read here and its
/// code may throw exceptions of that ABI. False where there is no such boundary.
bool is_foreign(const void* object) noexcept;

/// Hands object out to a caller: from now on an exception that ends one of its
/// interface operations (those of I and of I's bases) called from outside the
/// library reaches the caller as an MSVC C++ exception. Objects of other modules
/// (a caller's own) are left alone. Returns object.
template <class I>
I* publish(I* object) noexcept;

/// Marks the calling thread as running library code for its lifetime: interface
/// calls made meanwhile are the library's own and translate nothing. Nests.
class inside {
 public:
  inside() noexcept;
  ~inside();
  inside(const inside&) = delete;
  inside& operator=(const inside&) = delete;

 private:
  unsigned saved_;
};
#else
inline bool is_foreign(const void*) noexcept { return false; }
template <class I>
I* publish(I* object) noexcept {
  return object;
}
class inside {
 public:
  inside() noexcept {}
  ~inside() {}
  inside(const inside&) = delete;
  inside& operator=(const inside&) = delete;
};
#endif

}  // namespace qel::boundary

#if defined(_WIN32)
#include "core/boundary_win32.h"
#endif

#endif
