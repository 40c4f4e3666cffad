#include <fcntl.h>
#include <io.h>

#include "os/files.h"
#include "os/win32/windows_api.h"

namespace qel::os {
namespace {

// Only a file on a disk becomes a stream: a directory does not open without
// FILE_FLAG_BACKUP_SEMANTICS, and a pipe, console or other device (a file type other
// than FILE_TYPE_DISK) is refused at once. Shared for reading and writing by
// others, as fopen's files are.
std::FILE* stream_of_regular(HANDLE file) noexcept {
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "rb");
  if (stream == nullptr) {
    _close(fd);  // closes the handle too
  }
  return stream;
}

}  // namespace

std::FILE* open_regular_file(const char* path) noexcept {
  if (path == nullptr) {
    return nullptr;
  }
  // A narrow path is in the ANSI code page, as the run-time's fopen reads it.
  return stream_of_regular(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::FILE* open_regular_file_w(const char16_t* path) noexcept {
  if (path == nullptr) {
    return nullptr;
  }
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return stream_of_regular(CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace qel::os
