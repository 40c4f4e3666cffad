#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_ops.h"

namespace qel_stamp {

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::filesystem::path path_from_utf8(const std::string& text) { return text; }

std::FILE* open_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

bool examine(std::FILE* stream, file_facts& facts) {
  struct stat status {};
  if (::fstat(fileno(stream), &status) != 0) {
    return false;
  }
  facts.regular = S_ISREG(status.st_mode);
  facts.size = static_cast<uint64_t>(status.st_size);
  // The mask drops the file type but keeps set-user-ID, set-group-ID and sticky along with the
  // nine permission bits.
  facts.mode = status.st_mode & 07777;
  return true;
}

temporary_file::~temporary_file() {
  if (open_) {
    ::close(static_cast<int>(handle_));
  }
  if (!path_.empty() && !keep_) {
    ::unlink(path_.c_str());
  }
}

bool temporary_file::create_beside(const std::filesystem::path& target) {
  std::string name = ".";  // built by appending: GCC 12 warns falsely on "." + string at -O3
  name += target.filename().string();
  name += ".qel-stamp-XXXXXX";
  std::string pattern = (target.parent_path() / name).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    return false;
  }
  path_ = pattern;
  handle_ = fd;
  open_ = true;
  return true;
}

bool temporary_file::write_all(const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(static_cast<int>(handle_), data, n);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // A write may take fewer bytes than asked, so the loop goes on with the rest.
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

bool temporary_file::read_exact(uint64_t offset, uint8_t* data, std::size_t n) {
  while (n > 0) {
    // Unlike read, pread leaves the file offset alone, so the next write_all still appends.
    const ssize_t got = ::pread(static_cast<int>(handle_), data, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      // End of file sets no errno, so a copy shorter than expected is given EIO.
      if (got == 0) {
        errno = EIO;
      }
      return false;
    }
    data += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

bool temporary_file::finish(unsigned mode) {
  const int fd = static_cast<int>(handle_);
  // The mode is set before fsync so that the flush covers it too. On failure open_ stays set and
  // the destructor closes the descriptor.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || ::fsync(fd) != 0) {
    return false;
  }
  // Cleared before close, because the descriptor must not be closed again by the destructor even
  // if close reports an error.
  open_ = false;
  return ::close(fd) == 0;
}

bool temporary_file::replace(const std::filesystem::path& target) {
  if (std::rename(path_.c_str(), target.c_str()) != 0) {
    return false;
  }
  keep_ = true;
  // Make the rename itself durable.
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::string temporary_file::name() const { return path_.string(); }

}  // namespace qel_stamp
