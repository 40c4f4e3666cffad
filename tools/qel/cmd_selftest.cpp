// qel selftest: one line per check; exit 1 when any of them fails.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "command.h"
#include "session.h"

namespace qel::cli {
namespace {

// The catalogue builds its AES-256-CBC table on the processor's AES instructions
// whenever CPUID reports them (after a known-answer test; a failed test leaves the
// catalogue empty), on the portable tables otherwise.
const char* aes_implementation() {
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("aes") ? "AES instructions (AES-NI)" : "portable tables";
#else
  return "portable tables";
#endif
}

int run_selftest(const common_options& common) {
  session s(common.library);
  bool ok = true;
  auto line = [](const char* what, const std::string& answer) {
    std::printf("%-28s %s\n", what, answer.c_str());
  };
  line("library:", s.library_file());

  auto self_tests = s.need<QELi_crypto_self_tests>();
  const bool passed = self_tests->run_self_tests();
  ok = ok && passed;
  line("known-answer self tests:", passed ? "passed" : "FAILED (the module is now in its error state)");

  auto check = s.need<QELi_integrity_check>();
  const bool hmac = check->hmac_self_test() == 1;
  ok = ok && hmac;
  line("integrity HMAC self test:", hmac ? "passed" : "FAILED");

  auto catalogue = s.need<QELi_crypto_disk_algs>();
  const bool loaded = catalogue->init_algorithms() == 1;
  uint32_t count = 0;
  for (disk_alg_ops ops{}; catalogue->get_algorithm(count, &ops) == 1;) {
    ++count;
  }
  ok = ok && loaded;
  line("disk engine:", loaded ? std::to_string(count) + " algorithms loaded" : "FAILED to load");
  line("disk AES implementation:", loaded ? aes_implementation() : "none");

  auto fips = s.need<QELi_fips_mode>();
  line("FIPS mode:", fips->is_fips_mode() != 0 ? "on" : "off");

  const bool stamped = check->verify_file(s.library_file().c_str()) == 1;
  ok = ok && stamped;
  line("library integrity trailer:", stamped ? "verified" : "does NOT verify");
  return ok ? exit_ok : exit_no;
}

class selftest_command final : public Command {
 public:
  selftest_command() : Command("selftest", "run the library's self tests and report its state") {}
  void declare(CLI::App&) override {}
  int go(const common_options& common) override { return run_selftest(common); }
};

}  // namespace

QEL_REGISTER_COMMAND(10, selftest_command)

}  // namespace qel::cli
