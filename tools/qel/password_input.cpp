#include "password_input.h"

#include <errno.h>
#include <sys/stat.h>

#include "failure.h"
#include "os_calls.h"

namespace qel::cli {

secret_bytes read_password_line(int fd, const std::string& name) {
  secret_bytes line;
  line.bytes().reserve(max_password + 1);  // no reallocation leaves a copy behind
  for (;;) {
    uint8_t c = 0;
    const ssize_t got = os::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      if (interrupt_signal() != 0) {
        break;  // a deferred Ctrl-C: the caller ends the process
      }
      continue;
    }
    if (got < 0) {
      fail_errno("cannot read the password from", name);
    }
    if (got == 0 || c == '\n') {
      break;
    }
    if (line.size() == max_password) {
      c = 0;
      fail("the password on " + name + " is longer than 4096 bytes");
    }
    line.bytes().push_back(c);
    c = 0;
  }
  if (!line.bytes().empty() && line.bytes().back() == '\r') {
    line.bytes().back() = 0;
    line.bytes().pop_back();
  }
  return line;
}

secret_bytes read_password_file(const std::string& path) {
  if (path == "-") {
    fail_usage("--password-file takes a file; for standard input use --password-fd 0");
  }
  const int fd = os::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    fail_errno("cannot open", path);
  }
  struct fd_closer {
    int fd;
    ~fd_closer() { os::close(fd); }
  } close_at_end{fd};
  struct stat status {};
  if (os::fstat(fd, &status) != 0) {
    fail_errno("cannot examine", path);
  }
  if (S_ISDIR(status.st_mode)) {
    fail(path + " is a directory");
  }
  return read_password_line(fd, path);
}

}  // namespace qel::cli
