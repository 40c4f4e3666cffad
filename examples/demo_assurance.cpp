#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "demo.h"
#include "qel/qel.hpp"

extern char** environ;

namespace {

// Stamps a small module file with the trailer tool, verifies it through the
// library, then changes one byte and verifies again.
void demo_integrity(QELi_factory* root) {
  auto check = qel::create<QELi_integrity_check>(root, qel::names::integrity_check);
  if (!check) {
    std::printf("%-22s%s\n", "Integrity check:", "not served");
    return;
  }
  std::printf("%-22s%u\n", "HMAC self test:", check->hmac_self_test());
#if defined(QEL_CLI_PATH)
  char dir[] = "/tmp/qel-demo-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    return;
  }
  std::string path = std::string(dir) + "/module.bin";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fputs("a module file of the demo\n", f);
    std::fclose(f);
  }
  std::printf("%-22s%u\n", "Unstamped module:", check->verify_file(path.c_str()));
  std::string tool = QEL_CLI_PATH, group = "integrity", command = "sign";
  char* argv[] = {tool.data(), group.data(), command.data(), path.data(), nullptr};
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", 0, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &quiet, nullptr, argv, environ) == 0) {
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&quiet);
  std::printf("%-22s%u\n", "Stamped module:", check->verify_file(path.c_str()));
  if (std::FILE* f = std::fopen(path.c_str(), "r+b")) {
    std::fputc('A', f);
    std::fclose(f);
  }
  std::printf("%-22s%u\n", "One byte changed:", check->verify_file(path.c_str()));
  std::remove(path.c_str());
  rmdir(dir);
#endif
}

}  // namespace

void demo_assurance(QELi_factory* root) {
  auto fips = qel::create<QELi_fips_mode>(root, qel::names::fips_mode);
  std::printf("%-22s%u\n", "FIPS mode:", fips ? fips->is_fips_mode() : 0u);
  auto self_tests = qel::create<QELi_crypto_self_tests>(root, qel::names::crypto_self_tests);
  std::printf("%-22s%s\n", "Self tests:", self_tests && self_tests->run_self_tests() ? "passed" : "FAILED");
  demo_integrity(root);
}
