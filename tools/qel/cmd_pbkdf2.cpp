// qel pbkdf2: PBKDF2 with HMAC-SHA-1 (RFC 8018, 5.2) through the password-hashing
// service; the derived key is printed in hexadecimal.
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "commands.h"
#include "file_io.h"
#include "session.h"

namespace qel::cli {
namespace {

constexpr std::size_t max_password = 4096;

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

// One line of fd without its line end, read byte by byte so that nothing after
// the line is consumed.
secret_bytes read_line(int fd, const char* name) {
  secret_bytes line;
  for (;;) {
    uint8_t c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      fail_errno("cannot read the password from", name);
    }
    if (got == 0 || c == '\n') {
      break;
    }
    if (line.size() == max_password) {
      fail(std::string("the password on ") + name + " is longer than 4096 bytes");
    }
    line.bytes().push_back(c);
  }
  if (!line.bytes().empty() && line.bytes().back() == '\r') {
    line.bytes().pop_back();
  }
  return line;
}

secret_bytes read_password() {
  if (::isatty(STDIN_FILENO) == 0) {
    return read_line(STDIN_FILENO, "standard input");
  }
  std::fputs("Password: ", stderr);
  std::fflush(stderr);
  secret_bytes password;
  {
    echo_off quiet(STDIN_FILENO);
    password = read_line(STDIN_FILENO, "the terminal");
  }
  std::fputs("\n", stderr);
  return password;
}

}  // namespace

int run_pbkdf2(const common_options& common, const pbkdf2_options& options) {
  const std::vector<uint8_t> salt = parse_hex(options.salt_hex, "--salt-hex");
  session s(common.library);
  auto generator = s.need<QELi_crypto_pkcs5_hash_gen2>();
  const secret_bytes password = read_password();
  auto password_buffer = s.buffer(password.data(), password.size());
  auto salt_buffer = s.buffer(salt.data(), salt.size());
  auto derived = s.buffer();
  int32_t algorithm = 0;
  with_library_errors("PBKDF2", [&] {
    generator->derive_key(password_buffer.get(), salt_buffer.get(), options.iterations, options.length,
                          &algorithm, derived.get());
  });
  std::string hex = to_hex(derived->data(), derived->size());
  hex += '\n';
  const bool written = std::fputs(hex.c_str(), stdout) != EOF && std::fflush(stdout) == 0;
  wipe(hex.data(), hex.size());
  if (!written) {
    fail_errno("cannot write", "standard output");
  }
  return exit_ok;
}

}  // namespace qel::cli
