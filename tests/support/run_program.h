// Runs another program of the build (the trailer tool) and waits for it.
#ifndef QEL_TEST_SUPPORT_RUN_PROGRAM_H
#define QEL_TEST_SUPPORT_RUN_PROGRAM_H

#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
// POSIX leaves this declaration to the program; run_program passes it on so that the child gets
// the test's environment.
extern char** environ;
#endif

namespace qel::test {

#if defined(_WIN32)
namespace detail {

// Measures first, then converts. Length -1 makes both calls count the terminating null, so "abc"
// gives n = 4, a buffer of 4 and, after the last resize, 3 characters. Text that cannot be
// converted gives n = 0 and an empty result.
inline std::wstring wide_of(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

// One argument as CommandLineToArgvW and the C run-time read it back.
inline void append_quoted(std::wstring& line, const std::wstring& arg) {
  // The quotes are unconditional, so an empty argument survives as "" and blanks do not split one.
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: one backslash and a quote become three
    // backslashes and the quote, while the one in a\b stays single.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

inline std::filesystem::path program_folder() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // A path that was cut short returns the full buffer size, so only a smaller n proves that it
    // fitted.
    if (n < self.size()) {
      self.resize(n);
      return std::filesystem::path(self).parent_path();
    }
    self.resize(self.size() * 2);
  }
}

}  // namespace detail
#endif

/// Runs program (on Windows a bare name is looked up beside the running test
/// program) with args in UTF-8; its standard output and error go to output unless
/// that is empty. Returns its exit code, -1 when it could not be started.
inline int run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& output = {}) {
#if defined(_WIN32)
  std::filesystem::path exe = detail::wide_of(program);
  if (!exe.is_absolute()) {
    exe = detail::program_folder() / exe;
  }
  std::wstring line;
  detail::append_quoted(line, exe.wstring());
  for (const auto& a : args) {
    line += L' ';
    detail::append_quoted(line, detail::wide_of(a));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  HANDLE out = INVALID_HANDLE_VALUE;
  if (!output.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      return -1;
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    // STARTF_USESTDHANDLES replaces all three handles, so standard input has to be passed on as
    // well.
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
  }
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, out != INVALID_HANDLE_VALUE,
                                      0, nullptr, nullptr, &startup, &process);
  // The child holds its own inherited copy. Closing ours before the result is looked at releases
  // it on both outcomes.
  if (out != INVALID_HANDLE_VALUE) {
    CloseHandle(out);
  }
  if (!started) {
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL have_code = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return have_code ? static_cast<int>(code) : -1;
#else
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  // Holds pointers into the strings of all, so it is filled only once all has stopped growing.
  std::vector<char*> argv;
  for (auto& a : all) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty()) {
    // Actions run in the order added: descriptor 1 is opened first, then 2 becomes a duplicate of
    // it, so both streams share one file position and do not overwrite each other.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return -1;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    return -1;
  }
  // A child ended by a signal has no exit code and counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

}  // namespace qel::test

#endif
