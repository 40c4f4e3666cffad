// On Windows the seed slot of the system-state packet (bytes 64 to 143) carries the
// registry value Seed of HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography\RNG. The
// test sets that value with the system's own reg.exe, so it changes a system value:
// it runs under Wine only, in the throw-away prefix of the build.
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "random/win32_crypto_entropy_non_fips.h"
#include "support/wine.h"

namespace {

// Runs reg.exe with the arguments; true when it exits with 0.
bool reg(const std::wstring& arguments) {
  std::wstring command = L"reg.exe " + arguments;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                     &start, &process) == FALSE) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

const std::wstring key = L"HKLM\\SOFTWARE\\Microsoft\\Cryptography\\RNG";

bool set_seed(const std::vector<uint8_t>& value) {
  std::wstring hex;
  for (const uint8_t b : value) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return reg(L"add " + key + L" /v Seed /t REG_BINARY /d " + hex + L" /f");
}

std::vector<uint8_t> seed_slot() {
  uint8_t packet[qel::entropy_packet::size];
  qel::build_entropy_packet(packet);
  return std::vector<uint8_t>(packet + 64, packet + 144);
}

std::vector<uint8_t> counting(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    v[i] = static_cast<uint8_t>(first + i);
  }
  return v;
}

TEST(SystemSeed, RegistryValueFillsBytes64To143) {
  if (!qel::test::under_wine()) {
    GTEST_SKIP() << "sets HKLM\\...\\Cryptography\\RNG\\Seed, a system value: only in a Wine prefix";
  }
  reg(L"delete " + key + L" /v Seed /f");  // a fresh prefix has none
  EXPECT_EQ(seed_slot(), std::vector<uint8_t>(80, 0));

  struct Case {
    size_t length;
    const char* what;
  };
  for (const Case c : {Case{80, "the full slot"}, Case{17, "shorter: the rest stays zero"},
                       Case{81, "longer than the slot: none of it"}}) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> value = counting(c.length, 0xA0);
    ASSERT_TRUE(set_seed(value));
    std::vector<uint8_t> expected(80, 0);
    if (c.length <= 80) {
      std::memcpy(expected.data(), value.data(), c.length);
    }
    EXPECT_EQ(seed_slot(), expected);
  }
  EXPECT_TRUE(reg(L"delete " + key + L" /v Seed /f"));
}

}  // namespace

#endif
