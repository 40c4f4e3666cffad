/*
 * Implements the same operations with the Win32 API, using wide paths and converting to and from
 * UTF-8 at the edges. Failures of Win32 calls are translated into errno, from which the caller
 * builds its message. The temporary copy is opened without sharing and held by handle_ while open_
 * is set. It has to be closed by finish before replace can rename it, and the destructor closes
 * and deletes whatever was not renamed.
 */
#include <windows.h>

#include <errno.h>
#include <io.h>
#include <shellapi.h>

#include <random>

#include "file_ops.h"

namespace qel_stamp {
namespace {

// The length -1 makes the count include the terminating null, which the last resize cuts off: a
// single e with an acute accent gives n = 3 and a string of two bytes. A failed conversion gives
// an empty string.
std::string utf8_of(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    return {};
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// The messages of the tool are built from errno.
void set_errno_from_last_error() {
  // Codes without a close match become EIO, so errno is set on every path.
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    default:
      errno = EIO;
  }
}

HANDLE handle_of(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) {
  int n = 0;
  // The wide command line replaces argv altogether; argv is only the fallback when splitting
  // fails.
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wide == nullptr) {
    return {argv, argv + argc};
  }
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(utf8_of(wide[i]));
  }
  // CommandLineToArgvW returns one block for the array and its strings, so a single LocalFree
  // releases both, after the copies are made.
  LocalFree(wide);
  return out;
}

std::filesystem::path path_from_utf8(const std::string& text) {
  // The char8_t type is what makes path decode the text as UTF-8; a plain char string would be
  // read in the ANSI code page.
  return std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"rb"); }

bool examine(std::FILE* stream, file_facts& facts) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  BY_HANDLE_FILE_INFORMATION info{};
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) {
    set_errno_from_last_error();
    return false;
  }
  // The type check excludes pipes and consoles, which have no stable size to copy.
  facts.regular = GetFileType(h) == FILE_TYPE_DISK && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  // The high half is widened before the shift: high 1 and low 0 give 4294967296.
  facts.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts.mode = 0;
  return true;
}

temporary_file::~temporary_file() {
  // The close must come first, since the handle allows no sharing and the deletion would be
  // refused while it is open.
  if (open_) {
    CloseHandle(handle_of(handle_));
  }
  if (!path_.empty() && !keep_) {
    DeleteFileW(path_.c_str());
  }
}

bool temporary_file::create_beside(const std::filesystem::path& target) {
  std::random_device random;
  // Only a name collision is worth another try; any other error ends the loop at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t suffix[20];
    // Two 32-bit values give 16 hex digits, which with the terminating null fit the 20 characters.
    swprintf(suffix, 20, L"%08x%08x", random(), random());
    const auto candidate =
        target.parent_path() / (L"." + target.filename().wstring() + L".qel-stamp-" + suffix);
    // CREATE_NEW fails on a name that exists; nobody else may open the copy meanwhile.
    HANDLE h = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      path_ = candidate;
      handle_ = reinterpret_cast<intptr_t>(h);
      open_ = true;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) {
      break;
    }
  }
  set_errno_from_last_error();
  return false;
}

bool temporary_file::write_all(const uint8_t* data, std::size_t n) {
  // Writes append: a read_exact (ReadFile at an offset) moves the file pointer.
  if (!SetFilePointerEx(handle_of(handle_), LARGE_INTEGER{}, nullptr, FILE_END)) {
    set_errno_from_last_error();
    return false;
  }
  while (n > 0) {
    // WriteFile takes a 32-bit count, so larger buffers go out in pieces of at most 1 GiB.
    const DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(handle_of(handle_), data, chunk, &written, nullptr)) {
      set_errno_from_last_error();
      return false;
    }
    data += written;
    n -= written;
  }
  return true;
}

bool temporary_file::read_exact(uint64_t offset, uint8_t* data, std::size_t n) {
  while (n > 0) {
    // The structure only carries the offset here, split into halves: 0x100000002 becomes Offset 2
    // and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(handle_of(handle_), data, chunk, &got, &at) || got == 0) {
      // Nothing read means the copy ended before n bytes arrived; this code falls to the default
      // case and becomes EIO.
      if (got == 0) {
        SetLastError(ERROR_READ_FAULT);
      }
      set_errno_from_last_error();
      return false;
    }
    data += got;
    n -= got;
    offset += got;
  }
  return true;
}

bool temporary_file::finish(unsigned) {
  // The copy's permissions come from its folder, as the original's did.
  const bool flushed = FlushFileBuffers(handle_of(handle_)) != 0;
  // Translated before CloseHandle can overwrite the last error. The handle is closed even so, and
  // the failed flush is still returned.
  if (!flushed) {
    set_errno_from_last_error();
  }
  open_ = false;
  if (!CloseHandle(handle_of(handle_))) {
    set_errno_from_last_error();
    return false;
  }
  return flushed;
}

bool temporary_file::replace(const std::filesystem::path& target) {
  // Write-through makes the call return only once the move has reached the disk.
  if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    set_errno_from_last_error();
    return false;
  }
  // The temporary name no longer exists, so the destructor must not try to delete it.
  keep_ = true;
  return true;
}

std::string temporary_file::name() const { return utf8_of(path_.c_str()); }

}  // namespace qel_stamp
