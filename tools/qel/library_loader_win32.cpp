// The library on Windows: its code is linked into qel.exe, not loaded from the DLL.
// The DLL's boundary raises MSVC C++ exceptions for the MSVC-built callers it is made
// for, which a MinGW-built program cannot catch; with the same objects linked in
// (the composition root included) qel calls the factory tree with one ABI
// throughout, as the library's own tests do. The file that "loading" names is the
// shipped DLL (beside qel.exe by default, or --library / QEL_LIBRARY), which
// qel selftest checks for its integrity trailer.
#include <windows.h>

#include <cstring>
#include <filesystem>

#include "library_loader.h"
#include "qel/qel.h"
#include "utf8_win32.h"

namespace qel::cli {
namespace {

class built_in_library final : public loaded_library {
 public:
  explicit built_in_library(std::string file) : file_(std::move(file)) {}

  void* symbol(const char* name) const override {
    return std::strcmp(name, "QEL_create_interface_factory") == 0
               ? reinterpret_cast<void*>(&QEL_create_interface_factory)
               : nullptr;
  }

  std::string file() const override { return file_; }

 private:
  std::string file_;
};

}  // namespace

std::unique_ptr<loaded_library> load_library(const std::string& path, std::string&) {
  const std::wstring wide = utf16(path);
  wchar_t full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  return std::make_unique<built_in_library>(n > 0 && n < std::size(full) ? utf8(std::wstring(full, n))
                                                                         : path);
}

std::vector<std::string> default_library_paths() {
  std::vector<std::string> paths;
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  if (n > 0 && n < std::size(self)) {
    // The DLL lives beside the program on Windows.
    paths.push_back(
        utf8((std::filesystem::path(std::wstring(self, n)).parent_path() / QEL_LIBRARY_FILE_NAME).wstring()));
  }
  paths.emplace_back(QEL_LIBRARY_FILE_NAME);
  return paths;
}

}  // namespace qel::cli
