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

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "qel/qel.h"
#include "qel/qel.hpp"

namespace qel_abi {

/// Whether exceptions cross between this program and the library. The Windows DLL
/// raises its exceptions as MSVC C++ exceptions, for its callers built with MSVC,
/// and catches theirs; this program, built there by MinGW (GNU C++ ABI) with its own
/// C++ run-time, can neither catch the DLL's nor throw into it, and leaves out those
/// calls: the MSVC-ABI callers of tests/msvc go through them.
#if defined(_WIN32)
inline constexpr bool catches_library_exceptions = false;
#else
inline constexpr bool catches_library_exceptions = true;
#endif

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

/// The library's module file as the program loads it.
inline std::filesystem::path library_file() {
#if defined(_WIN32)
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return std::filesystem::path(self).parent_path() / QEL_LIBRARY_NAME;
#else
  return QEL_LIBRARY_PATH;
#endif
}

/// Whether the module file at path loads (beside the one in use) and exports the
/// entry point; unloads it again.
inline bool loads_with_entry_point(const std::filesystem::path& path) {
#if defined(_WIN32)
  HMODULE library = LoadLibraryW(path.c_str());
  if (library == nullptr) {
    return false;
  }
  const bool found = GetProcAddress(library, "QEL_create_interface_factory") != nullptr;
  FreeLibrary(library);
#else
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    return false;
  }
  const bool found = dlsym(library, "QEL_create_interface_factory") != nullptr;
  dlclose(library);
#endif
  return found;
}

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
