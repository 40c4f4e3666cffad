#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "library_loader.h"

namespace qel::cli {
namespace {

class posix_library final : public loaded_library {
 public:
  explicit posix_library(void* handle) : handle_(handle) {}
  ~posix_library() override { dlclose(handle_); }
  posix_library(const posix_library&) = delete;
  posix_library& operator=(const posix_library&) = delete;

  void* symbol(const char* name) const override { return dlsym(handle_, name); }

  std::string file() const override {
    // The object that defines the entry point is the one that was loaded.
    Dl_info info{};
    void* entry = symbol("QEL_create_interface_factory");
    if (entry != nullptr && dladdr(entry, &info) != 0 && info.dli_fname != nullptr) {
      std::error_code ec;
      const auto resolved = std::filesystem::canonical(info.dli_fname, ec);
      return ec ? std::string(info.dli_fname) : resolved.string();
    }
    return {};
  }

 private:
  void* handle_;
};

}  // namespace

std::unique_ptr<loaded_library> load_library(const std::string& path, std::string& error) {
  // RTLD_LOCAL: the library's symbols stay out of the global scope, as for any
  // plug-in; RTLD_NOW: a missing dependency fails here, not at the first call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    error = reason != nullptr ? reason : "unknown error";
    return nullptr;
  }
  return std::make_unique<posix_library>(handle);
}

std::vector<std::string> default_library_paths() {
  std::vector<std::string> paths;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    paths.push_back((self.parent_path() / QEL_RELATIVE_LIBRARY_PATH).lexically_normal().string());
  }
  paths.emplace_back(QEL_LIBRARY_FILE_NAME);
  return paths;
}

}  // namespace qel::cli
