#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>

#include "os_calls.h"

namespace qel::cli::os {

uint64_t file_id(int, const struct stat& status) { return static_cast<uint64_t>(status.st_ino); }

bool clear_nonblocking(int fd) {
  const int mode = ::fcntl(fd, F_GETFL);
  return mode >= 0 && ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) == 0;
}

void advise_sequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

// explicit_bzero is memset's speed (the disk view wipes every request's buffers) and
// is never optimised away.
void secure_zero(void* p, std::size_t n) noexcept { ::explicit_bzero(p, n); }

std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

void* allocate_pages(std::size_t n) {
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    return nullptr;
  }
#ifdef MADV_DONTDUMP
  ::madvise(p, n, MADV_DONTDUMP);
#endif
  return p;
}

void free_pages(void* p, std::size_t n) { ::munmap(p, n); }

bool lock_pages(void* p, std::size_t n) { return ::mlock(p, n) == 0; }

void unlock_pages(void* p, std::size_t n) { ::munlock(p, n); }

bool is_directory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(path), ec);
}

bool equivalent(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

std::string canonical(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) {
    errno = ec.value();
    return {};
  }
  return target.string();
}

}  // namespace qel::cli::os
