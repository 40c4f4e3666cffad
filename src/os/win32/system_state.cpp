// The system facts of the entropy packet from the Win32 calls themselves, copied into
// the 32-bit layouts of their records.
#include "os/system_state.h"

#include <cstring>
#include <limits>

#include "os/win32/windows_api.h"

namespace qel::os {
namespace {

// Clamps instead of cutting off high bits: 0x180000000 bytes (6 GiB) becomes 0xFFFFFFFF, where a
// plain cast would give 0x80000000.
template <class T>
constexpr uint32_t saturated(T v) noexcept {
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(v);
}

// Keeps the low 32 bits only: in a 64-bit process 0x00007FF612345678 becomes 0x12345678. The
// result is a number to record and must not be turned back into a pointer.
template <class T>
uint32_t pointer_bits(T* p) noexcept {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

#if !defined(_WIN64)
// Checked only in 32-bit builds, because wider pointers and SIZE_T fields make the system's
// records larger in a 64-bit process.
static_assert(sizeof(MEMORYSTATUS) == sizeof(memory_status) && sizeof(STARTUPINFOW) == sizeof(startup_info),
              "a 32-bit process's records are the system's own");
#endif

uint64_t performance_counter() noexcept {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<uint64_t>(now.QuadPart);
}

memory_status global_memory_status() noexcept {
  MEMORYSTATUS status{};
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  memory_status out{};
  // Set from the packet's record, not copied from status.dwLength, which is 56 in a 64-bit
  // process.
  out.length = sizeof out;
  out.load = status.dwMemoryLoad;
  out.total_physical = saturated(status.dwTotalPhys);
  out.available_physical = saturated(status.dwAvailPhys);
  out.total_page_file = saturated(status.dwTotalPageFile);
  out.available_page_file = saturated(status.dwAvailPageFile);
  out.total_virtual = saturated(status.dwTotalVirtual);
  out.available_virtual = saturated(status.dwAvailVirtual);
  return out;
}

working_set_size process_working_set_size() noexcept {
  SIZE_T minimum = 0;
  SIZE_T maximum = 0;
  // The result is not checked: both limits start at zero, which is the answer when the query
  // fails. GetCurrentProcess gives a pseudo handle that needs no closing.
  GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum);
  return {saturated(minimum), saturated(maximum)};
}

system_time current_system_time() noexcept {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  static_assert(sizeof now == sizeof(system_time));
  system_time out{};
  // Both records hold the same eight 16-bit fields in the same order, so the bytes go over whole.
  // The assertion compares sizes only; it would not notice fields of system_time changing places.
  std::memcpy(&out, &now, sizeof out);
  return out;
}

uint32_t system_seed_material(uint8_t* out, uint32_t n) noexcept {
  // Clearing first gives the zero tail: with n = 80 and a value of 16 bytes, bytes 16 to 79 stay
  // zero and 16 is returned.
  std::memset(out, 0, n);
  HKEY key = nullptr;
  // The system keeps the value in the native view of the registry; a 32-bit process
  // on 64-bit Windows reaches it only with KEY_WOW64_64KEY (32-bit Windows ignores it).
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography\\RNG", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return 0;
  }
  // Goes in as the room in out and comes back as the value's length, both in bytes.
  DWORD size = n;
  const LONG status = RegQueryValueExW(key, L"Seed", nullptr, nullptr, out, &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || size > n) {
    // A value longer than the slot leaves the buffer undefined: none of it is used.
    std::memset(out, 0, n);
    return 0;
  }
  return size;
}

uint32_t current_process_id() noexcept { return GetCurrentProcessId(); }

uint32_t current_thread_id() noexcept { return GetCurrentThreadId(); }

startup_info process_startup_info() noexcept {
  STARTUPINFOW start{};
  start.cb = sizeof start;
  GetStartupInfoW(&start);
  startup_info out{};
  // 68 in every build; start.cb is 104 in a 64-bit process.
  out.length = sizeof out;
  out.reserved = pointer_bits(start.lpReserved);
  out.desktop = pointer_bits(start.lpDesktop);
  out.title = pointer_bits(start.lpTitle);
  out.x = start.dwX;
  out.y = start.dwY;
  out.x_size = start.dwXSize;
  out.y_size = start.dwYSize;
  out.x_count_chars = start.dwXCountChars;
  out.y_count_chars = start.dwYCountChars;
  out.fill_attribute = start.dwFillAttribute;
  out.flags = start.dwFlags;
  out.show_window = start.wShowWindow;
  out.reserved2_size = start.cbReserved2;
  out.reserved2 = pointer_bits(start.lpReserved2);
  // Windows fills these with standard handles only when dwFlags has STARTF_USESTDHANDLES; they are
  // recorded whatever the flags say.
  out.standard_input = pointer_bits(start.hStdInput);
  out.standard_output = pointer_bits(start.hStdOutput);
  out.standard_error = pointer_bits(start.hStdError);
  return out;
}

}  // namespace qel::os
