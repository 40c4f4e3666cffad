// qel: the library's jobs from the command line. Every subcommand loads the shared
// library at run time and works through its exported function and public headers
// (on Windows the library's code is linked into qel.exe: library_loader_win32.cpp).
// The subcommands are classes (command.h), each registered from its own cmd_*.cpp.
//
// Exit codes: 0 success, 1 the answer is "no" (does not verify, a self test
// failed), 2 bad usage, 3 input/output or library error.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "failure.h"
#include "file_io.h"
#if defined(_WIN32)
#include "utf8_win32.h"
#endif

namespace {

using namespace qel::cli;

/// The options of qel itself, then every registered subcommand with its own.
std::vector<std::unique_ptr<Command>> declare(CLI::App& app, common_options& common) {
  app.set_version_flag("--version", "qel " QEL_VERSION);
  app.require_subcommand(1);
  app.fallthrough();                       // before the subcommands: they inherit it
  app.allow_windows_style_options(false);  // "/name" is a path, on Windows too
#if defined(_WIN32)
  app.add_option("--library", common.library,
                 "the DLL whose integrity trailer selftest checks; its code is built into qel.exe (default: "
                 "$QEL_LIBRARY, else the one beside qel.exe)");
#else
  app.add_option("--library", common.library,
                 "the shared library to load (default: $QEL_LIBRARY, else the one installed beside qel)");
#endif
  std::vector<std::unique_ptr<Command>> commands = Command::create_all();
  for (const auto& command : commands) {
    command->declare(*app.add_subcommand(command->name(), command->description()));
  }
  return commands;
}

/// Parses the command line; an exit code when that ends the run (--help, --version,
/// bad usage).
std::optional<int> parse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "qel: %s (see --help)\n", e.what());
    return exit_usage;
  }
  return std::nullopt;
}

/// The command whose subcommand was parsed (require_subcommand(1): exactly one).
Command& chosen(const std::vector<std::unique_ptr<Command>>& commands, const CLI::App& app) {
  const std::string name = app.get_subcommands().front()->get_name();
  return **std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c->name() == name; });
}

/// Runs the command; a failure becomes "qel: <message>" and its exit code.
int run(Command& command, const common_options& common) {
  try {
    return command.go(common);
  } catch (const failure& f) {
    std::fprintf(stderr, "qel: %s\n", f.what());
    return f.code();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qel: out of memory\n");
    return exit_failure;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qel: %s\n", e.what());
    return exit_failure;
  }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The arguments as the system holds them (UTF-16), in UTF-8: paths outside the
  // ANSI code page reach the file layer unchanged.
  std::vector<std::string> arguments = command_line_utf8();
  std::vector<char*> pointers;
  for (std::string& argument : arguments) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = pointers.data();
#endif
  install_interrupt_cleanup();
  CLI::App app{
      "qel: digests, encryption, RSA keys, disk images and module stamps with the QelDynamicCrypto "
      "library",
      "qel"};
  common_options common;
  const std::vector<std::unique_ptr<Command>> commands = declare(app, common);
  if (const std::optional<int> ended = parse(app, argc, argv)) {
    return *ended;
  }
  return run(chosen(commands, app), common);
}
