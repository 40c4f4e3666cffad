/*
 * Implements the loader interface with the Windows module functions. Paths are UTF-8 outside and
 * UTF-16 inside, so load_library widens on the way in and the path queries narrow on the way out.
 * A loaded module is owned by its win32_library, which frees it on destruction.
 */
#include <windows.h>

#include <filesystem>

#include "library_loader.h"

namespace qel::cli {
namespace {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) {
    return {};
  }
  // The first call only measures, the second converts. The length is passed explicitly, so n
  // counts no terminator: the two bytes of "é" give n = 1. Invalid UTF-8 gives 0 and so an empty
  // result.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                    nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        wide.data(), n);
  }
  return wide;
}

std::string system_message(DWORD code) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
  // cast of &text and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone,
  // since no arguments are supplied.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

std::string narrow(const std::filesystem::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

class win32_library final : public loaded_library {
 public:
  explicit win32_library(HMODULE module) : module_(module) {}
  ~win32_library() override { FreeLibrary(module_); }
  win32_library(const win32_library&) = delete;
  win32_library& operator=(const win32_library&) = delete;

  void* symbol(const char* name) const override {
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
  }

  std::string file() const override {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(module_, path, static_cast<DWORD>(std::size(path)));
    // A path that does not fit is cut and reported as the full buffer size, so n equal to the size
    // means truncation, not success.
    if (n == 0 || n >= std::size(path)) {
      return {};
    }
    return narrow(std::filesystem::path(std::wstring(path, n)));
  }

 private:
  HMODULE module_;
};

}  // namespace

std::unique_ptr<loaded_library> load_library(const std::string& path, std::string& error) {
  // A path with a directory is loaded from there and its dependencies beside it.
  const std::wstring wide = widen(path);
  const bool has_directory = wide.find_first_of(L"\\/") != std::wstring::npos;
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, has_directory ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (module == nullptr) {
    // The error code is read before any other system call can replace it.
    error = system_message(GetLastError());
    return nullptr;
  }
  return std::make_unique<win32_library>(module);
}

std::vector<std::string> default_library_paths() {
  std::vector<std::string> paths;
  wchar_t self[MAX_PATH * 4];
  // A null module asks for the running program's own path. If that fails or is truncated, only the
  // bare file name is offered.
  const DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  if (n > 0 && n < std::size(self)) {
    // The DLL lives beside the program on Windows.
    paths.push_back(
        narrow(std::filesystem::path(std::wstring(self, n)).parent_path() / QEL_LIBRARY_FILE_NAME));
  }
  paths.emplace_back(QEL_LIBRARY_FILE_NAME);
  return paths;
}

}  // namespace qel::cli
