// Passwords for the subcommands: typed on the terminal without echo, or read from a
// file descriptor or a file the user names; never from the command line or the
// environment, and wiped when dropped.
#ifndef QEL_TOOLS_QEL_PASSWORD_INPUT_H
#define QEL_TOOLS_QEL_PASSWORD_INPUT_H

#include <string>

#include "file_io.h"

namespace qel::cli {

/// The longest password accepted, in bytes.
constexpr std::size_t max_password = 4096;

/// One line of fd without its line end ("\n" or "\r\n"), read byte by byte so that
/// nothing after the line is consumed. `name` appears in failures.
secret_bytes read_password_line(int fd, const std::string& name);

/// Prompts on the controlling terminal (/dev/tty, so standard input stays free for
/// data) and reads a line with echo off; `confirm`: asks a second time and fails
/// when the two differ. Fails when there is no terminal.
secret_bytes prompt_password(bool confirm);

/// The first line read from fd; on a terminal with a prompt and echo off.
secret_bytes read_password_fd(int fd, const std::string& name);

/// The first line of a file ("-" is refused: standard input is data here).
secret_bytes read_password_file(const std::string& path);

}  // namespace qel::cli

#endif
