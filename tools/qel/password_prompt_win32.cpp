// The password prompt on a Windows console: CONIN$ with echo off (SetConsoleMode),
// read as UTF-16 (ReadConsoleW) and kept as UTF-8, as a UTF-8 terminal gives it on
// other systems.
#include <windows.h>

#include <io.h>

#include <algorithm>
#include <string>

#include "failure.h"
#include "os_calls.h"
#include "password_input.h"

namespace qel::cli {
namespace {

class console_handle {
 public:
  console_handle(const wchar_t* name, DWORD access)
      : h_(CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr)) {}
  ~console_handle() {
    if (h_ != INVALID_HANDLE_VALUE) {
      CloseHandle(h_);
    }
  }
  console_handle(const console_handle&) = delete;
  console_handle& operator=(const console_handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// Echo off for as long as the object lives, and back on even after a failure.
class echo_off {
 public:
  explicit echo_off(HANDLE input) : input_(input) {
    if (GetConsoleMode(input_, &saved_)) {
      active_ = SetConsoleMode(input_, (saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT |
                                           ENABLE_PROCESSED_INPUT) != 0;
      FlushConsoleInputBuffer(input_);  // what was typed ahead of the prompt
    }
  }
  ~echo_off() {
    if (active_) {
      SetConsoleMode(input_, saved_);
    }
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

 private:
  HANDLE input_;
  DWORD saved_ = 0;
  bool active_ = false;
};

void say(HANDLE output, const wchar_t* text) {
  DWORD written = 0;
  WriteConsoleW(output, text, static_cast<DWORD>(std::wcslen(text)), &written, nullptr);
}

// One line typed on the console, without its line end, in UTF-8.
secret_bytes read_console_line(HANDLE input) {
  std::wstring typed;
  typed.reserve(max_password + 2);  // no reallocation leaves a copy behind
  bool too_long = false;
  for (;;) {
    wchar_t c = 0;
    DWORD got = 0;
    if (!ReadConsoleW(input, &c, 1, &got, nullptr) || got == 0 || interrupt_signal() != 0) {
      break;
    }
    if (c == L'\n') {
      break;
    }
    if (typed.size() < max_password + 1) {
      typed.push_back(c);
    } else {
      too_long = true;
    }
    c = 0;
  }
  if (!typed.empty() && typed.back() == L'\r') {
    typed.back() = 0;
    typed.pop_back();
  }
  secret_bytes line{std::vector<uint8_t>(typed.size() * 3)};
  const int n = typed.empty() ? 0
                              : WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()),
                                                    reinterpret_cast<char*>(line.bytes().data()),
                                                    static_cast<int>(line.size()), nullptr, nullptr);
  wipe(typed.data(), typed.size() * sizeof(wchar_t));
  if (too_long || static_cast<std::size_t>(n) > max_password) {
    fail("the password on the console is longer than 4096 bytes");
  }
  secret_bytes exact{std::vector<uint8_t>(line.data(), line.data() + n)};
  return exact;
}

// Ctrl-C while echo is off: the console gets its echo back before the process ends
// (the interrupt is deferred, ends the read, and is acted on after the restore).
secret_bytes read_quietly(HANDLE input, HANDLE output, const wchar_t* prompt) {
  secret_bytes password;
  defer_interrupts(true);
  try {
    echo_off quiet(input);
    say(output, prompt);
    password = read_console_line(input);
  } catch (...) {
    defer_interrupts(false);
    throw;
  }
  defer_interrupts(false);
  say(output, L"\r\n");
  if (const int signal_number = interrupt_signal(); signal_number != 0) {
    end_by_signal(signal_number);
  }
  return password;
}

}  // namespace

secret_bytes prompt_password(bool confirm) {
  const console_handle input(L"CONIN$", GENERIC_READ | GENERIC_WRITE);
  const console_handle output(L"CONOUT$", GENERIC_READ | GENERIC_WRITE);
  DWORD mode = 0;
  if (input.get() == INVALID_HANDLE_VALUE || output.get() == INVALID_HANDLE_VALUE ||
      !GetConsoleMode(input.get(), &mode)) {
    fail("no console to ask for the password on: use --password-file or --password-fd");
  }
  secret_bytes password = read_quietly(input.get(), output.get(), L"Password: ");
  if (confirm) {
    const secret_bytes again = read_quietly(input.get(), output.get(), L"Password again: ");
    if (again.size() != password.size() ||
        !std::equal(again.data(), again.data() + again.size(), password.data())) {
      fail("the two passwords differ");
    }
  }
  return password;
}

secret_bytes read_password_fd(int fd, const std::string& name) {
  if (os::isatty(fd) != 0) {
    const console_handle output(L"CONOUT$", GENERIC_READ | GENERIC_WRITE);
    return read_quietly(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), output.get(), L"Password: ");
  }
  return read_password_line(fd, name);
}

}  // namespace qel::cli
