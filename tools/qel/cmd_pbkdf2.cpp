// qel pbkdf2: PBKDF2 with HMAC-SHA-1 (RFC 8018, 5.2) through the password-hashing
// service; the derived key is printed in hexadecimal.
#include <unistd.h>

#include <cstdio>

#include <CLI/CLI.hpp>

#include "command.h"
#include "file_io.h"
#include "os_calls.h"
#include "password_input.h"
#include "session.h"

namespace qel::cli {
namespace {

secret_bytes read_password() {
  if (os::isatty(STDIN_FILENO) == 0) {
    return read_password_line(STDIN_FILENO, "standard input");
  }
  return prompt_password(false);
}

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

class pbkdf2_command final : public Command {
 public:
  pbkdf2_command()
      : Command(
            "pbkdf2",
            "derive a key from a password with PBKDF2-HMAC-SHA1 (password from the terminal without echo, "
            "else one line of standard input)") {}

  void declare(CLI::App& app) override {
    app.add_option("--salt-hex", options_.salt_hex, "salt in hexadecimal")->required();
    app.add_option("--iterations", options_.iterations, "iteration count")
        ->required()
        ->check(CLI::Range(1u, 100000000u));
    app.add_option("--length", options_.length, "bytes to derive")->required()->check(CLI::Range(1u, 65536u));
  }

  int go(const common_options& common) override { return run_pbkdf2(common, options_); }

 private:
  pbkdf2_options options_;
};

}  // namespace

QEL_REGISTER_COMMAND(50, pbkdf2_command)

}  // namespace qel::cli
