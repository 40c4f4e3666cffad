// qel selftest: one line per check; exit 1 when any of them fails.
#include <cstdio>
#include <string>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <CLI/CLI.hpp>

#include "command.h"
#include "library_services.h"
#include "session.h"

namespace qel::cli {
namespace {

// The processor features the disk engine's faster paths are built on; the paths
// the library chose from them (by processor family too) come from disk_engine_paths.
std::string disk_engine_features() {
  std::string list;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  __builtin_cpu_init();
  // VAES by CPUID (leaf 7, ECX bit 9): not every compiler's builtin knows it. Its
  // 256-bit forms need the YMM state that the AVX2 answer already includes.
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const bool vaes = __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 9)) != 0 &&
                    __builtin_cpu_supports("avx2") != 0;
  const struct {
    const char* name;
    bool present;
  } features[] = {
      {"VAES", vaes},
      {"AVX-512F", __builtin_cpu_supports("avx512f") != 0},
      {"AVX-512VL", __builtin_cpu_supports("avx512vl") != 0},
      {"AVX2", __builtin_cpu_supports("avx2") != 0},
      {"AES-NI", __builtin_cpu_supports("aes") != 0},
      {"SSSE3", __builtin_cpu_supports("ssse3") != 0},
  };
  for (const auto& f : features) {
    if (f.present) {
      list += list.empty() ? f.name : std::string(", ") + f.name;
    }
  }
#endif
  return list.empty() ? "none (portable code only)" : list;
}

// The path each disk table takes, as the library reports it: "AES-256-CBC VAES-512,
// ..."; a library in its error state, or one without the extension, reports none.
std::string disk_engine_paths(QELi_factory* root) {
  auto paths = qel::create<QELi_crypto_disk_paths>(root);
  if (!paths) {
    return "not reported (module in its error state, or a library without \"" +
           std::string(qel::names::crypto_disk_paths) + "\")";
  }
  const struct {
    const char* name;
    disk_alg_id id;
  } algorithms[] = {{"AES-256-CBC", DISK_ALG_AES_256_CBC},
                    {"ZVAES-256-CBC", DISK_ALG_ZVAES_256_CBC},
                    {"RC5-12", DISK_ALG_RC5_12},
                    {"RC5-18", DISK_ALG_RC5_18}};
  std::string list;
  for (const auto& a : algorithms) {
    const char* path = paths->chosen_path(a.id);
    list += (list.empty() ? "" : ", ") + std::string(a.name) + " " + (path != nullptr ? path : "unknown");
  }
  return list;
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
  line("disk engine can use:", disk_engine_features());
  line("disk engine paths:",
       with_library_errors("disk engine paths", [&] { return disk_engine_paths(s.root()); }));

  auto fips = s.need<QELi_fips_mode>();
  line("FIPS mode:", fips->is_fips_mode() != 0 ? "on" : "off");

  const bool stamped = verify_file(*check.get(), s.library_file()) == 1;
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
