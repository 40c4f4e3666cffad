// Test helper: whether the test program runs under Wine rather than on Windows.
#ifndef QEL_TESTS_SUPPORT_WINE_H
#define QEL_TESTS_SUPPORT_WINE_H

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace qel::test {

/// True under Wine, whose ntdll exports wine_get_version; false on Windows and on
/// every other system.
inline bool under_wine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace qel::test

#endif
