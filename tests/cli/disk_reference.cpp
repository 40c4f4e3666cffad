// disk_reference LIBRARY ALGORITHM KEY_FILE SECTOR_SIZE FIRST_SECTOR COUNT < IN > OUT
//
// Encrypts COUNT sectors of standard input with one call of the catalogue table's
// crypt_sectors, through the library's export: the bytes that qel disk encrypt must
// produce for the same sectors. On Windows it loads the shipped DLL (its disk tables
// are plain functions, which a MinGW-built caller may call), so that qel.exe, which
// links the library's code itself, is checked against the DLL.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qel/qel.h"
#include "qel/qel.hpp"

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: disk_reference LIBRARY ALGORITHM KEY_FILE SECTOR_SIZE FIRST_SECTOR COUNT\n");
    return 2;
  }
#if defined(_WIN32)
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  HMODULE library = LoadLibraryA(argv[1]);
  auto entry = library != nullptr ? reinterpret_cast<QEL_create_interface_factory_fn>(reinterpret_cast<void*>(
                                        GetProcAddress(library, "QEL_create_interface_factory")))
                                  : nullptr;
#else
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  auto entry =
      library != nullptr
          ? reinterpret_cast<QEL_create_interface_factory_fn>(dlsym(library, "QEL_create_interface_factory"))
          : nullptr;
#endif
  QELi_factory* root = entry != nullptr ? entry() : nullptr;
  if (root == nullptr) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 3;
  }
  const std::string wanted = argv[2];
  std::vector<uint8_t> key(256);
  std::FILE* key_file = std::fopen(argv[3], "rb");
  if (key_file == nullptr) {
    return 3;
  }
  key.resize(std::fread(key.data(), 1, key.size(), key_file));
  std::fclose(key_file);
  const auto sector_size = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const auto first = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  const auto count = static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10));
  std::vector<uint8_t> data(std::size_t{sector_size} * count);
  if (std::fread(data.data(), 1, data.size(), stdin) != data.size()) {
    return 3;
  }
  int status = 3;
  {
    auto catalogue = qel::create<QELi_crypto_disk_algs>(root);
    disk_alg_ops ops{};
    for (uint32_t i = 0; catalogue && catalogue->get_algorithm(i, &ops) == 1; ++i) {
      disk_alg_info info{};
      ops.get_alg_info(&info);
      std::string name;
      for (char16_t c : info.name) {
        if (c == 0) {
          break;
        }
        name += static_cast<char>(c);
      }
      if (name != wanted) {
        continue;
      }
      std::vector<uint8_t> context(info.key_context_bytes);
      if (ops.set_key(static_cast<uint32_t>(key.size()), key.data(), static_cast<uint32_t>(context.size()),
                      context.data()) == 0 &&
          ops.crypt_sectors(1, context.data(), first, sector_size, count, data.data()) == 0 &&
          std::fwrite(data.data(), 1, data.size(), stdout) == data.size()) {
        status = 0;
      }
      break;
    }
  }
  root->shutdown();
  root->release();
  return status;
}
