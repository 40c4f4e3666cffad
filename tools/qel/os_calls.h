// The operating-system calls of qel's file layer, one name each in qel::cli::os.
// On POSIX systems they are the system's own functions (using-declarations: the
// very same calls). On Windows (os_calls_win32.cpp) they are built on the Win32
// file API: paths are UTF-8 and opened as UTF-16 with CreateFileW, descriptors are
// the C run-time's over the file HANDLE, reads and writes at an offset are ReadFile
// and WriteFile with the offset given, sync is FlushFileBuffers, locks are
// LockFileEx, rename is MoveFileExW (replacing, written through), and errno is set
// from the system's error code.
#ifndef QEL_TOOLS_QEL_OS_CALLS_H
#define QEL_TOOLS_QEL_OS_CALLS_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#if defined(_WIN32)
#include <io.h>
#include <unistd.h>
#else
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#endif

#if defined(_WIN32)
// What Windows has no flag for: no descriptor is inherited by a child unless asked,
// no file becomes a controlling terminal, and a named pipe does not block in open.
#define O_CLOEXEC 0
#define O_NOCTTY 0
#define O_NONBLOCK 0
#define O_NOFOLLOW 0
// Opens a folder (for nothing but its flush, which Windows does not need: renames
// are written through).
#define O_DIRECTORY 0x01000000
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#ifndef EWOULDBLOCK
#define EWOULDBLOCK EAGAIN
#endif
#ifndef S_ISBLK
#define S_ISBLK(m) (((m)&S_IFMT) == S_IFBLK)
#endif
#endif

namespace qel::cli::os {

#if defined(_WIN32)
int open(const char* path, int flags, int mode = 0);
int close(int fd);
ssize_t read(int fd, void* data, std::size_t n);
ssize_t write(int fd, const void* data, std::size_t n);
ssize_t pread(int fd, void* data, std::size_t n, off_t offset);
ssize_t pwrite(int fd, const void* data, std::size_t n, off_t offset);
/// st_mode (S_IFREG, S_IFDIR, S_IFIFO, S_IFCHR), st_size and st_ino (the file index).
int fstat(int fd, struct stat* status);
off_t lseek(int fd, off_t offset, int whence);
int fsync(int fd);
int fdatasync(int fd);
/// LOCK_SH or LOCK_EX with LOCK_NB: a byte-range lock over the whole file, held
/// until the descriptor is closed or the process ends.
int flock(int fd, int operation);
/// Windows files have no POSIX mode: only the read-only attribute follows 0200.
int fchmod(int fd, int mode);
int unlink(const char* path);
int isatty(int fd);
/// MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH.
int rename(const char* from, const char* to);
#else
using ::close;
using ::fchmod;
using ::fdatasync;
using ::flock;
using ::fstat;
using ::fsync;
using ::isatty;
using ::lseek;
using ::open;
using ::pread;
using ::pwrite;
using ::read;
using ::unlink;
using ::write;
using std::rename;
#endif

/// What identifies the open file on its file system: the inode number, or on Windows
/// the 64-bit file index (st_ino has 16 bits there). 0 when it cannot be read.
uint64_t file_id(int fd, const struct stat& status);

/// Clears O_NONBLOCK again after an open that must not block (POSIX); true on success.
bool clear_nonblocking(int fd);

/// Advises the system that fd is read from start to end.
void advise_sequential(int fd);

/// Overwrites n bytes at p with zeros in a way the optimiser keeps.
void secure_zero(void* p, std::size_t n) noexcept;

#if defined(_WIN32)
/// The parent folder of a UTF-8 path ("." when it names none), in UTF-8.
std::string folder_of(const std::string& path);
/// The last component of a UTF-8 path, in UTF-8.
std::string file_name_of(const std::string& path);
/// The UTF-8 path joined to a name.
std::string join(const std::string& folder, const std::string& name);
#else
inline std::string folder_of(const std::string& path) {
  const std::filesystem::path target(path);
  return target.has_parent_path() ? target.parent_path().string() : ".";
}
inline std::string file_name_of(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}
inline std::string join(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}
#endif

/// The size of a memory page.
std::size_t page_size();
/// n bytes (a multiple of page_size()) of fresh private memory, left out of core
/// dumps where the system can; null on failure.
void* allocate_pages(std::size_t n);
void free_pages(void* p, std::size_t n);
/// Keeps pages in memory, never written to swap; true on success.
bool lock_pages(void* p, std::size_t n);
void unlock_pages(void* p, std::size_t n);

/// Whether a UTF-8 path names a folder.
bool is_directory(const std::string& path);
/// Whether two UTF-8 paths name the same file (false when either does not exist).
bool equivalent(const std::string& a, const std::string& b);
/// The absolute path of an existing file with links resolved, in UTF-8; empty with
/// errno set when it cannot be resolved.
std::string canonical(const std::string& path);

}  // namespace qel::cli::os

#endif
