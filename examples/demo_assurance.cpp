#if defined(_WIN32)
#include <windows.h>
#elif defined(QEL_STAMP_PATH)
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

#include "demo.h"
#include "qel/qel.hpp"

#if defined(QEL_STAMP_PATH) && !defined(_WIN32)
extern char** environ;
#endif

namespace {

#if defined(_WIN32)
// qel beside the demo signs path (qel integrity sign); answers once it has finished.
void stamp(const std::wstring& path) {
  std::wstring tool(MAX_PATH, L'\0');
  tool.resize(GetModuleFileNameW(nullptr, tool.data(), MAX_PATH));
  tool = tool.substr(0, tool.find_last_of(L'\\') + 1) + L"qel.exe";
  std::wstring line = L"\"" + tool + L"\" integrity sign \"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // no handles: the tool's report is not shown
  PROCESS_INFORMATION process{};
  if (CreateProcessW(tool.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

// The same tour on Windows, by UTF-16 path in the user's temporary folder.
void demo_integrity_files(QELi_integrity_check* check) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) {
    return;
  }
  const std::wstring dir = std::wstring(temp) + L"qel-demo-" + std::to_wstring(GetCurrentProcessId());
  if (!CreateDirectoryW(dir.c_str(), nullptr)) {
    return;
  }
  const std::wstring path = dir + L"\\module.bin";
  const auto* wide = reinterpret_cast<const char16_t*>(path.c_str());
  if (std::FILE* f = _wfopen(path.c_str(), L"wb")) {
    std::fputs("a module file of the demo\n", f);
    std::fclose(f);
  }
  std::printf("%-22s%u\n", "Unstamped module:", check->verify_file_w(wide));
  stamp(path);
  std::printf("%-22s%u\n", "Stamped module:", check->verify_file_w(wide));
  if (std::FILE* f = _wfopen(path.c_str(), L"r+b")) {
    std::fputc('A', f);
    std::fclose(f);
  }
  std::printf("%-22s%u\n", "One byte changed:", check->verify_file_w(wide));
  DeleteFileW(path.c_str());
  RemoveDirectoryW(dir.c_str());
}
#endif

// Stamps a small module file with the trailer tool, verifies it through the
// library, then changes one byte and verifies again.
void demo_integrity(QELi_factory* root) {
  auto check = qel::create<QELi_integrity_check>(root, qel::names::integrity_check);
  if (!check) {
    std::printf("%-22s%s\n", "Integrity check:", "not served");
    return;
  }
  std::printf("%-22s%u\n", "HMAC self test:", check->hmac_self_test());
#if defined(_WIN32)
  demo_integrity_files(check.get());
#elif defined(QEL_STAMP_PATH)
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
  std::string tool = QEL_STAMP_PATH, group = "integrity", command = "sign";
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
