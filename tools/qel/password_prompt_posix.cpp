// The password prompt on a POSIX terminal: /dev/tty with echo off (termios).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "failure.h"
#include "password_input.h"

namespace qel::cli {
namespace {

// Echo off for as long as the object lives, and back on even after a failure.
class echo_off {
 public:
  explicit echo_off(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
      quiet.c_lflag |= ICANON;
      active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~echo_off() {
    if (active_) {
      ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

struct fd_closer {
  int fd;
  ~fd_closer() { ::close(fd); }
};

void say(int fd, const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  write_all(fd, reinterpret_cast<const uint8_t*>(text), n);
}

// Ctrl-C while echo is off: the terminal gets its echo back before the process ends
// (the interrupt is deferred, ends the read, and is acted on after the restore).
// The prompt comes after echo is off (as getpass(3) does): what is typed once it shows
// is never echoed, and what was typed ahead of it is discarded by TCSAFLUSH.
secret_bytes read_quietly(int tty, const char* prompt, const std::string& name) {
  secret_bytes password;
  defer_interrupts(true);
  try {
    echo_off quiet(tty);
    say(tty, prompt);
    password = read_password_line(tty, name);
  } catch (...) {
    defer_interrupts(false);
    throw;
  }
  defer_interrupts(false);
  say(tty, "\n");
  if (const int signal_number = interrupt_signal(); signal_number != 0) {
    end_by_signal(signal_number);
  }
  return password;
}

}  // namespace

secret_bytes prompt_password(bool confirm) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) {
    fail("no terminal to ask for the password on: use --password-file or --password-fd");
  }
  fd_closer close_at_end{tty};
  secret_bytes password = read_quietly(tty, "Password: ", "the terminal");
  if (confirm) {
    const secret_bytes again = read_quietly(tty, "Password again: ", "the terminal");
    if (again.size() != password.size() ||
        !std::equal(again.data(), again.data() + again.size(), password.data())) {
      fail("the two passwords differ");
    }
  }
  return password;
}

secret_bytes read_password_fd(int fd, const std::string& name) {
  if (::isatty(fd) != 0) {
    return read_quietly(fd, "Password: ", name);
  }
  return read_password_line(fd, name);
}

}  // namespace qel::cli
