// One use of the library: loaded at run time, one factory tree built through the
// exported function, every service requested by interface and released again.
#ifndef QEL_TOOLS_QEL_SESSION_H
#define QEL_TOOLS_QEL_SESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "failure.h"
#include "library_loader.h"
#include "qel/qel.h"
#include "qel/qel.hpp"

namespace qel::cli {

class session {
 public:
  /// Loads the library named by `library` (empty: $QEL_LIBRARY, else the default
  /// places) and builds a tree. Throws failure (exit 3) naming the file and the cause.
  explicit session(const std::string& library);
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  QELi_factory* root() const { return root_; }
  /// The library file that was loaded.
  const std::string& library_file() const { return file_; }

  /// The service of interface T; throws failure (exit 3) when the tree serves none.
  template <class T>
  qel::ref<T> need() const {
    auto object = qel::create<T>(root_);
    if (!object) {
      fail(std::string("the library serves no \"") + qel::interface_name<T>::value +
           "\" (module in its error state?)");
    }
    return object;
  }

  /// A library buffer holding a copy of n bytes (library buffers wipe their storage
  /// when freed: the place for keys and passwords).
  qel::ref<QELi_buffer> buffer(const uint8_t* data = nullptr, std::size_t n = 0) const;

 private:
  std::unique_ptr<loaded_library> library_;
  std::string file_;
  QELi_factory* root_ = nullptr;
};

/// Runs body and turns the library's exceptions into failure (exit 3) with context:
/// "<context>: <library message>".
template <class Body>
auto with_library_errors(const std::string& context, Body&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const QEL_exception& e) {
    fail(context + ": " + e.what());
  }
}

}  // namespace qel::cli

#endif
