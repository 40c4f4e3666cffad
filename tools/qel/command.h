// A subcommand of qel: one class per subcommand, each registering itself from its own
// file with QEL_REGISTER_COMMAND, so main only looks the parsed name up and runs it.
// A new subcommand is a cmd_<name>.cpp with a Command subclass (its options as members,
// bound in declare()), one QEL_REGISTER_COMMAND line, and the file in qel's sources.
//
// The registration objects must be linked in: the cmd_*.cpp files are sources of the
// qel executable itself, never of a static library, whose unreferenced objects (and
// with them their registrations) the linker would leave out.
#ifndef QEL_TOOLS_QEL_COMMAND_H
#define QEL_TOOLS_QEL_COMMAND_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"

namespace CLI {
class App;
}

namespace qel::cli {

class Command {
 public:
  Command(std::string name, std::string description)
      : name_(std::move(name)), description_(std::move(description)) {}
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// The word on the command line: "digest", "disk", ...
  const std::string& name() const { return name_; }
  /// Its line in qel --help.
  const std::string& description() const { return description_; }

  /// Adds the options and nested subcommands to `app`, the subcommand's own CLI::App;
  /// they store into members of this object, which go() then reads.
  virtual void declare(CLI::App& app) = 0;
  /// Runs the parsed subcommand: returns the exit code or throws failure.
  virtual int go(const common_options& common) = 0;

  using factory = std::unique_ptr<Command> (*)();

  /// Constructed at static initialisation, one per subcommand; `position` orders the
  /// subcommands in qel --help.
  class Registration {
   public:
    Registration(int position, factory make);
  };

  /// One object of every registered subcommand, in their --help order.
  static std::vector<std::unique_ptr<Command>> create_all();

 private:
  std::string name_;
  std::string description_;
};

}  // namespace qel::cli

#define QEL_REGISTER_COMMAND_NAME2(line) qel_command_registration_##line
#define QEL_REGISTER_COMMAND_NAME(line) QEL_REGISTER_COMMAND_NAME2(line)
/// Registers `type` (a Command with a default constructor) at `position` in --help.
#define QEL_REGISTER_COMMAND(position, type)                                                          \
  namespace {                                                                                         \
  const ::qel::cli::Command::Registration QEL_REGISTER_COMMAND_NAME(__LINE__)(                        \
      (position), []() -> std::unique_ptr<::qel::cli::Command> { return std::make_unique<type>(); }); \
  }

#endif
