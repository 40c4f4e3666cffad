// A tour of the library as a caller sees it: load it, build the factory tree,
// request services by name, release everything.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <string>

#include "demo.h"
#include "qel/qel.h"

namespace {

#if defined(_WIN32)
// The DLL beside the program (a bare name searches the program's folder first).
using library_handle = HMODULE;
library_handle load(const char* path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  std::wstring wide(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path, -1, wide.data(), n);
  library_handle library = LoadLibraryW(wide.c_str());
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: error %lu\n", path, GetLastError());
  }
  return library;
}
void* entry_of(library_handle library) {
  return reinterpret_cast<void*>(GetProcAddress(library, "QEL_create_interface_factory"));
}
void unload(library_handle library) { FreeLibrary(library); }
constexpr const char* default_library = QEL_LIBRARY_NAME;
#else
using library_handle = void*;
library_handle load(const char* path) {
  library_handle library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
  }
  return library;
}
void* entry_of(library_handle library) { return dlsym(library, "QEL_create_interface_factory"); }
void unload(library_handle library) { dlclose(library); }
constexpr const char* default_library = QEL_LIBRARY_PATH;
#endif

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : default_library;
  library_handle library = load(path);
  if (library == nullptr) {
    return 1;
  }
  auto create = reinterpret_cast<QEL_create_interface_factory_fn>(entry_of(library));
  if (create == nullptr) {
    std::fprintf(stderr, "QEL_create_interface_factory not found in %s\n", path);
    return 1;
  }
  QELi_factory* root = create();
  if (root == nullptr) {
    std::fprintf(stderr, "the factory tree could not be built\n");
    return 1;
  }
  std::printf("loaded %s\n", path);

  demo_core(root);
  demo_crypto(root);
  demo_random(root);
  demo_assurance(root);
  demo_disk(root);
  demo_platform(root);

  root->shutdown();
  root->release();
  unload(library);
  return 0;
}
