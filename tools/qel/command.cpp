// The registry of qel's subcommands.
#include "command.h"

#include <algorithm>
#include <utility>

namespace qel::cli {
namespace {

struct registered {
  int position;
  Command::factory make;
};

// A function's static: the registrations in other files may run before any
// namespace-scope object of this file is constructed.
std::vector<registered>& registry() {
  static std::vector<registered> commands;
  return commands;
}

}  // namespace

Command::Registration::Registration(int position, factory make) { registry().push_back({position, make}); }

std::vector<std::unique_ptr<Command>> Command::create_all() {
  std::vector<registered> order = registry();
  std::stable_sort(order.begin(), order.end(),
                   [](const registered& a, const registered& b) { return a.position < b.position; });
  std::vector<std::unique_ptr<Command>> commands;
  for (const registered& r : order) {
    commands.push_back(r.make());
  }
  return commands;
}

}  // namespace qel::cli
