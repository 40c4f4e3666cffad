#include "os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qel::os {

std::FILE* open_regular_file(const char* path) noexcept {
  if (path == nullptr) {
    return nullptr;
  }
  // O_NONBLOCK so that opening a FIFO without a writer returns at once; the type
  // test then refuses it. Reads of a regular file ignore the flag.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    ::close(fd);
  }
  return stream;
}

std::FILE* open_regular_file(const char16_t*, const char* utf8_path) noexcept {
  return open_regular_file(utf8_path);
}

}  // namespace qel::os
