// A tour of the library as a caller sees it: load it, build the factory tree,
// request services by name, release everything.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "qel/qel.h"
#include "qel/qel.hpp"

namespace {

void print_hex(const char* label, QELi_buffer* b) {
  std::printf("%-22s", label);
  for (uint32_t i = 0; i < b->size(); ++i) {
    std::printf("%02x", b->data()[i]);
  }
  std::printf("\n");
}

}  // namespace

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

  {
    auto buffer = qel::create<QELi_buffer>(root, qel::names::buffer);
    buffer->append_string("QelDynamicCrypto");
    print_hex("buffer:", buffer.get());
    try {
      buffer->at(buffer->size());
    } catch (const QEL_invalid_parameter_exception& e) {
      std::printf("%-22s%s\n", "caught:", e.what());
    }

    auto fips = qel::create<QELi_fips_mode>(root, qel::names::fips_mode);
    std::printf("%-22s%u\n", "FIPS mode:", fips ? fips->is_fips_mode() : 0u);

    auto info = qel::create<QELi_crypto_info>(root, qel::names::crypto_info);
    std::printf("%-22s%u\n", "info:", info ? info->get_info() : 0u);
  }

  root->shutdown();
  root->release();
  dlclose(library);
  return 0;
}
