// Test helper: OS-layer threads running a lambda.
#ifndef QEL_TESTS_OS_THREAD_HELPER_H
#define QEL_TESTS_OS_THREAD_HELPER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "os/primitives.h"

namespace qel::test {

/// Starts an OS thread running `body`; the returned handle is the caller's to close.
inline os::handle start_os_thread(std::function<uint32_t()> body, uint32_t stack_size = 0) {
  auto* owned = new std::function<uint32_t()>(std::move(body));
  os::handle h = os::create_thread(
      stack_size,
      [](void* argument) -> uint32_t {
        std::unique_ptr<std::function<uint32_t()>> run(static_cast<std::function<uint32_t()>*>(argument));
        return (*run)();
      },
      owned);
  if (h == nullptr) {
    delete owned;
  }
  return h;
}

/// Closes a handle at scope end.
class scoped_handle {
 public:
  explicit scoped_handle(os::handle h = nullptr) : h_(h) {}
  scoped_handle(const scoped_handle&) = delete;
  scoped_handle& operator=(const scoped_handle&) = delete;
  scoped_handle(scoped_handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  ~scoped_handle() {
    if (h_ != nullptr) {
      os::close_handle(h_);
    }
  }
  os::handle get() const { return h_; }
  operator os::handle() const { return h_; }

 private:
  os::handle h_;
};

}  // namespace qel::test

#endif
