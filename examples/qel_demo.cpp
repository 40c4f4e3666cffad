// A tour of the library as a caller sees it: load it, build the factory tree,
// request services by name, release everything.
#include <dlfcn.h>

#include <cstdio>

#include "demo.h"
#include "qel/qel.h"

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : QEL_LIBRARY_PATH;
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  auto create = reinterpret_cast<QEL_create_interface_factory_fn>(dlsym(library, "QEL_create_interface_factory"));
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
  dlclose(library);
  return 0;
}
