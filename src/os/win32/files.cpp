// Opening a regular file for reading on Windows: CreateFile, then the handle's type
// decides, and only then does the C run-time get a stream on it.
#include "os/files.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "os/win32/windows_api.h"

namespace qel::os {
namespace {

// The sharing fopen grants: other readers and writers, no deletion.
constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A regular file is a disk file that is no directory; a pipe, a console or another
// character device, and a raw disk or volume (which answers no file information)
// are refused. Closes the handle unless a stream now owns it.
std::FILE* stream_on_regular_file(HANDLE file) noexcept {
  if (file == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == FALSE ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    CloseHandle(file);
    return nullptr;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (descriptor == -1) {
    CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, "rb");
  if (stream == nullptr) {
    _close(descriptor);  // closes the handle too
  }
  return stream;
}

}  // namespace

// Neither open waits: CreateFile does not wait for a pipe's other end, and a directory
// cannot be opened without FILE_FLAG_BACKUP_SEMANTICS, which is not asked for.
std::FILE* open_regular_file(const char* path) noexcept {
  if (path == nullptr) {
    return nullptr;
  }
  return stream_on_regular_file(
      CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::FILE* open_regular_file(const char16_t* utf16_path, const char*) noexcept {
  if (utf16_path == nullptr) {
    return nullptr;
  }
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  return stream_on_regular_file(CreateFileW(reinterpret_cast<const wchar_t*>(utf16_path), GENERIC_READ, share,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace qel::os
