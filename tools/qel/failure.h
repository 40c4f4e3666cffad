// How a subcommand ends when it cannot do its job: an exit code and one line for
// the standard error stream.
#ifndef QEL_TOOLS_QEL_FAILURE_H
#define QEL_TOOLS_QEL_FAILURE_H

#include <stdexcept>
#include <string>

namespace qel::cli {

/// The exit codes of every subcommand.
enum exit_code : int {
  exit_ok = 0,       ///< done
  exit_no = 1,       ///< the answer is "no": does not verify, a self test failed
  exit_usage = 2,    ///< bad usage: options, arguments, values
  exit_failure = 3,  ///< input/output error, unusable input file, library error
};

/// Thrown to end a subcommand; main prints "qel: " and the message.
class failure : public std::runtime_error {
 public:
  failure(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

[[noreturn]] inline void fail_usage(const std::string& message) { throw failure(exit_usage, message); }
[[noreturn]] inline void fail(const std::string& message) { throw failure(exit_failure, message); }
/// fail() with the text of the current errno: "<what> <path>: <cause>".
[[noreturn]] void fail_errno(const std::string& what, const std::string& path);

}  // namespace qel::cli

#endif
