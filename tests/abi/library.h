// Loads the shipped shared library once per test program (dlopen, or LoadLibraryW
// on Windows) and builds trees through its export, exactly as a caller does:
// nothing of the library is linked.
#ifndef QEL_TEST_ABI_LIBRARY_H
#define QEL_TEST_ABI_LIBRARY_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <gtest/gtest.h>

#include "qel/qel.h"
#include "qel/qel.hpp"

namespace qel_abi {

#if defined(_WIN32)
// The DLL is found beside the test program, where the package puts it; a bare name
// searches the program's own folder first.
inline QEL_create_interface_factory_fn entry_point() {
  static QEL_create_interface_factory_fn entry = [] {
    HMODULE library = LoadLibraryW(L"" QEL_LIBRARY_NAME);
    if (library == nullptr) {
      ADD_FAILURE() << "LoadLibraryW(" << QEL_LIBRARY_NAME << "): error " << GetLastError();
      return static_cast<QEL_create_interface_factory_fn>(nullptr);
    }
    return reinterpret_cast<QEL_create_interface_factory_fn>(
        reinterpret_cast<void*>(GetProcAddress(library, "QEL_create_interface_factory")));
  }();
  return entry;
}
#else
inline QEL_create_interface_factory_fn entry_point() {
  static QEL_create_interface_factory_fn entry = [] {
    void* library = dlopen(QEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      ADD_FAILURE() << "dlopen(" << QEL_LIBRARY_PATH << "): " << dlerror();
      return static_cast<QEL_create_interface_factory_fn>(nullptr);
    }
    return reinterpret_cast<QEL_create_interface_factory_fn>(dlsym(library, "QEL_create_interface_factory"));
  }();
  return entry;
}
#endif

/// A tree built through the export; shut down and released at scope end.
class Tree {
 public:
  Tree() {
    auto entry = entry_point();
    root_ = entry != nullptr ? entry() : nullptr;
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree() {
    if (root_ != nullptr) {
      root_->shutdown();
      root_->release();
    }
  }
  QELi_factory* root() const { return root_; }
  template <class T>
  qel::ref<T> get(const char* name) const {
    return qel::create<T>(root_, name);
  }

 private:
  QELi_factory* root_ = nullptr;
};

}  // namespace qel_abi

#endif
