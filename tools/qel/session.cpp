/*
 * Finds and loads the library, resolves its one exported entry point and builds the factory tree
 * that later service requests go through. Each step depends on the one before, and a failure in
 * any of them ends construction with an error.
 */
#include "session.h"

#include <cstdlib>
#include <limits>

namespace qel::cli {

session::session(const std::string& library) {
  std::string path = library;
  if (path.empty()) {
    // Consulted only when no library was named; a variable set to nothing counts as unset.
    if (const char* from_environment = std::getenv("QEL_LIBRARY"); from_environment != nullptr) {
      path = from_environment;
    }
  }
  std::string error;
  if (!path.empty()) {
    // A path given explicitly is the only one tried, so a bad one does not silently fall back to a
    // default library.
    library_ = load_library(path, error);
    if (!library_) {
      fail("cannot load the library " + path + ": " + error);
    }
  } else {
    std::string reasons;
    for (const std::string& candidate : default_library_paths()) {
      library_ = load_library(candidate, error);
      if (library_) {
        break;
      }
      reasons += (reasons.empty() ? "" : "; ") + error;
    }
    if (!library_) {
      fail("cannot load the library (use --library or QEL_LIBRARY): " + reasons);
    }
  }
  file_ = library_->file();
  if (file_.empty()) {
    file_ = path;
  }
  auto entry =
      reinterpret_cast<QEL_create_interface_factory_fn>(library_->symbol("QEL_create_interface_factory"));
  if (entry == nullptr) {
    fail(file_ + " does not export QEL_create_interface_factory");
  }
  root_ = entry();
  if (root_ == nullptr) {
    fail(file_ + ": the factory tree could not be built");
  }
}

session::~session() {
  // The tree's code lives in the library. This body runs before library_ is destroyed, so the
  // shutdown and release calls still find it loaded.
  if (root_ != nullptr) {
    root_->shutdown();
    root_->release();
  }
}

qel::ref<QELi_buffer> session::buffer(const uint8_t* data, std::size_t n) const {
  // The length is narrowed to 32 bits below; a larger one would be cut silently.
  if (n > std::numeric_limits<uint32_t>::max()) {
    fail("more than 4 GiB do not fit a library buffer");
  }
  auto b = need<QELi_buffer>();
  with_library_errors("buffer", [&] {
    if (n != 0) {
      b->assign(data, static_cast<uint32_t>(n));
    } else {
      // Services refuse a buffer without storage as input; an empty buffer with
      // storage is the empty message.
      b->reserve(1, 0);
    }
  });
  return b;
}

}  // namespace qel::cli
