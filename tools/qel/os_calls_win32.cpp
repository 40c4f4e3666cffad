// qel's file layer on the Win32 file API (os_calls.h).
#include <windows.h>

#include <errno.h>
#include <io.h>

#include <cstdint>
#include <filesystem>
#include <limits>

#include "os_calls.h"
#include "utf8_win32.h"

namespace qel::cli::os {
namespace {

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EWOULDBLOCK;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    default:
      return EIO;
  }
}

int failed() {
  errno = errno_of(GetLastError());
  return -1;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

DWORD piece(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)); }

}  // namespace

int open(const char* path, int flags, int) {
  const std::wstring wide = utf16(path);
  const int access = flags & (O_RDONLY | O_WRONLY | O_RDWR);
  DWORD desired = access == O_RDONLY   ? GENERIC_READ
                  : access == O_WRONLY ? GENERIC_WRITE
                                       : GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) {
    disposition = (flags & O_EXCL) != 0 ? CREATE_NEW : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if ((flags & O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  if ((flags & O_DIRECTORY) != 0) {
    desired = GENERIC_READ;
  }
  // Others may read, write, rename and delete meanwhile, as on POSIX; folders open
  // too (FILE_FLAG_BACKUP_SEMANTICS), so that a folder is told apart by fstat.
  HANDLE h = CreateFileW(wide.c_str(), desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return failed();
  }
  const int fd =
      _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (access == O_RDONLY ? _O_RDONLY : 0));
  if (fd < 0) {
    CloseHandle(h);
    errno = EMFILE;
  }
  return fd;
}

int close(int fd) { return ::_close(fd); }

ssize_t read(int fd, void* data, std::size_t n) {
  DWORD got = 0;
  if (!ReadFile(handle_of(fd), data, piece(n), &got, nullptr)) {
    // The writer of a pipe has closed it: the end of the input.
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) {
      return 0;
    }
    return failed();
  }
  return static_cast<ssize_t>(got);
}

ssize_t write(int fd, const void* data, std::size_t n) {
  DWORD written = 0;
  if (!WriteFile(handle_of(fd), data, piece(n), &written, nullptr)) {
    return failed();
  }
  return static_cast<ssize_t>(written);
}

// ReadFile and WriteFile at an offset move a synchronous handle's file position;
// pread and pwrite leave it where it was (a writer may read back what it wrote and
// then append). Callers that write at offsets from several threads do not also
// read or write at the position.
class position_kept {
 public:
  explicit position_kept(HANDLE h) : h_(h) {
    LARGE_INTEGER none{};
    kept_ = SetFilePointerEx(h_, none, &position_, FILE_CURRENT) != 0;
  }
  ~position_kept() {
    if (kept_) {
      SetFilePointerEx(h_, position_, nullptr, FILE_BEGIN);
    }
  }
  position_kept(const position_kept&) = delete;
  position_kept& operator=(const position_kept&) = delete;

 private:
  HANDLE h_;
  LARGE_INTEGER position_{};
  bool kept_ = false;
};

// A synchronous ReadFile/WriteFile at a file offset.
static OVERLAPPED at_offset(off_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

ssize_t pread(int fd, void* data, std::size_t n, off_t offset) {
  const HANDLE h = handle_of(fd);
  const position_kept kept(h);
  OVERLAPPED at = at_offset(offset);
  DWORD got = 0;
  if (!ReadFile(h, data, piece(n), &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) {
      return 0;
    }
    return failed();
  }
  return static_cast<ssize_t>(got);
}

ssize_t pwrite(int fd, const void* data, std::size_t n, off_t offset) {
  const HANDLE h = handle_of(fd);
  const position_kept kept(h);
  OVERLAPPED at = at_offset(offset);
  DWORD written = 0;
  if (!WriteFile(h, data, piece(n), &written, &at)) {
    return failed();
  }
  return static_cast<ssize_t>(written);
}

int fstat(int fd, struct stat* status) {
  *status = {};
  const HANDLE h = handle_of(fd);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  switch (GetFileType(h)) {
    case FILE_TYPE_PIPE:
      status->st_mode = S_IFIFO;
      return 0;
    case FILE_TYPE_CHAR:
      status->st_mode = S_IFCHR;
      return 0;
    case FILE_TYPE_DISK:
      break;
    default:
      if (GetLastError() != NO_ERROR) {
        return failed();
      }
      status->st_mode = S_IFCHR;
      return 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    // A file the handle's access does not let us query (a standard handle): its
    // size is enough.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
      return failed();
    }
    status->st_mode = S_IFREG | 0666;
    status->st_size = static_cast<decltype(status->st_size)>(size.QuadPart);
    return 0;
  }
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status->st_mode = static_cast<decltype(status->st_mode)>(
      (folder ? S_IFDIR : S_IFREG) | ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666));
  status->st_size =
      static_cast<decltype(status->st_size)>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  // The file index identifies the file on its volume, as an inode number does (all
  // 64 bits of it: file_id).
  status->st_ino = static_cast<decltype(status->st_ino)>(info.nFileIndexLow ^ info.nFileIndexHigh);
  status->st_nlink = static_cast<decltype(status->st_nlink)>(info.nNumberOfLinks);
  return 0;
}

off_t lseek(int fd, off_t offset, int whence) {
  LARGE_INTEGER distance, position;
  distance.QuadPart = offset;
  const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(handle_of(fd), distance, &position, method)) {
    return failed();
  }
  return static_cast<off_t>(position.QuadPart);
}

int fsync(int fd) {
  const HANDLE h = handle_of(fd);
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return 0;  // a folder's entries: MoveFileExW wrote them through already
  }
  return FlushFileBuffers(h) ? 0 : failed();
}

int fdatasync(int fd) { return fsync(fd); }

int flock(int fd, int operation) {
  const HANDLE h = handle_of(fd);
  OVERLAPPED whole{};
  if ((operation & LOCK_UN) != 0) {
    return UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : failed();
  }
  DWORD how = (operation & LOCK_EX) != 0 ? LOCKFILE_EXCLUSIVE_LOCK : 0;
  if ((operation & LOCK_NB) != 0) {
    how |= LOCKFILE_FAIL_IMMEDIATELY;
  }
  if (!LockFileEx(h, how, 0, MAXDWORD, MAXDWORD, &whole)) {
    return failed();
  }
  return 0;
}

int fchmod(int fd, int mode) {
  FILE_BASIC_INFO info{};
  const HANDLE h = handle_of(fd);
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) {
    return failed();
  }
  const DWORD before = info.FileAttributes;
  if ((mode & 0200) == 0) {
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
  } else {
    info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  }
  if (info.FileAttributes == before) {
    return 0;
  }
  if (info.FileAttributes == 0) {
    info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  }
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) ? 0 : failed();
}

int unlink(const char* path) { return DeleteFileW(utf16(path).c_str()) ? 0 : failed(); }

int isatty(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(handle_of(fd), &mode) ? 1 : 0;
}

int rename(const char* from, const char* to) {
  return MoveFileExW(utf16(from).c_str(), utf16(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : failed();
}

uint64_t file_id(int fd, const struct stat&) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle_of(fd), &info)) {
    return 0;
  }
  return (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

bool clear_nonblocking(int) { return true; }

void advise_sequential(int) {}

void secure_zero(void* p, std::size_t n) noexcept {
  if (p != nullptr) {
    SecureZeroMemory(p, n);
  }
}

std::size_t page_size() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void* allocate_pages(std::size_t n) {
  return VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void free_pages(void* p, std::size_t) { VirtualFree(p, 0, MEM_RELEASE); }

bool lock_pages(void* p, std::size_t n) { return VirtualLock(p, n) != 0; }

void unlock_pages(void* p, std::size_t n) { VirtualUnlock(p, n); }

std::string folder_of(const std::string& path) {
  const std::filesystem::path target(utf16(path));
  return target.has_parent_path() ? utf8(target.parent_path().wstring()) : ".";
}

std::string file_name_of(const std::string& path) {
  return utf8(std::filesystem::path(utf16(path)).filename().wstring());
}

std::string join(const std::string& folder, const std::string& name) {
  return utf8((std::filesystem::path(utf16(folder)) / utf16(name)).wstring());
}

bool is_directory(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(utf16(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool equivalent(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(std::filesystem::path(utf16(a)), std::filesystem::path(utf16(b)), ec);
}

std::string canonical(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(std::filesystem::path(utf16(path)), ec);
  if (ec) {
    errno = errno_of(static_cast<DWORD>(ec.value()));
    return {};
  }
  return utf8(target.wstring());
}

}  // namespace qel::cli::os
