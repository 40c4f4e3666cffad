// A fresh directory of the test's own under the system's temporary directory.
#ifndef QEL_TEST_SUPPORT_SCRATCH_DIR_H
#define QEL_TEST_SUPPORT_SCRATCH_DIR_H

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace qel::test {

/// Creates a new directory named prefix + a random suffix (mode 0700 on POSIX) and
/// returns its path; throws when none could be made.
inline std::filesystem::path make_scratch_directory(const std::string& prefix) {
  const auto base = std::filesystem::temp_directory_path();
#if defined(_WIN32)
  // The user's own temporary folder; create_directory fails on a name that exists.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[20];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    const auto path = base / (prefix + suffix);
    std::error_code ec;
    if (std::filesystem::create_directory(path, ec)) {
      return path;
    }
  }
  throw std::runtime_error("cannot create a scratch directory");
#else
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
#endif
}

/// The path as the run-time's narrow file functions (fopen) read it: its bytes on
/// POSIX, the ANSI code page on Windows. Empty when the code page cannot spell it.
inline std::string narrow_path(const std::filesystem::path& path) {
#if defined(_WIN32)
  const std::wstring& wide = path.native();
  BOOL lossy = FALSE;
  const int n =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) {
    return {};
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, out.data(), n, nullptr, &lossy);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
#else
  return path.string();
#endif
}

}  // namespace qel::test

#endif
