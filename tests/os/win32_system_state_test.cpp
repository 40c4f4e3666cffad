// On Windows the system-state records are the system's own answers, field for field.
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

#include "os/system_state.h"

namespace os = qel::os;

namespace {

// Asks Win32 and the layer for the same facts one after the other and compares the answers within
// one process and thread.
TEST(Win32SystemState, RecordsCarryTheSystemsAnswers) {
  STARTUPINFOW start{};
  start.cb = sizeof start;
  GetStartupInfoW(&start);
  const os::startup_info info = os::process_startup_info();
  // Equal sizes keep memcmp within both records; pointer members are compared as addresses, not by
  // the text they point to.
  static_assert(sizeof start == sizeof info);
  EXPECT_EQ(std::memcmp(&start, &info, sizeof info), 0);

  MEMORYSTATUS memory{};
  memory.dwLength = sizeof memory;
  GlobalMemoryStatus(&memory);
  const os::memory_status status = os::global_memory_status();
  // A fixed size, not memory.dwLength, which is 56 in a 64-bit build.
  EXPECT_EQ(status.length, 32u);
  // Only totals are compared, as the available amounts can change between the two calls.
  EXPECT_EQ(status.total_physical, memory.dwTotalPhys);
  EXPECT_EQ(status.total_page_file, memory.dwTotalPageFile);
  EXPECT_EQ(status.total_virtual, memory.dwTotalVirtual);

  SIZE_T minimum = 0;
  SIZE_T maximum = 0;
  ASSERT_NE(GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum), FALSE);
  const os::working_set_size working_set = os::process_working_set_size();
  EXPECT_EQ(working_set.minimum, minimum);
  EXPECT_EQ(working_set.maximum, maximum);

  LARGE_INTEGER before{};
  QueryPerformanceCounter(&before);
  // The counter moves on between calls, so the layer's reading is bracketed instead of matched:
  // before <= counter <= after.
  const uint64_t counter = os::performance_counter();
  LARGE_INTEGER after{};
  QueryPerformanceCounter(&after);
  EXPECT_GE(counter, static_cast<uint64_t>(before.QuadPart));
  EXPECT_LE(counter, static_cast<uint64_t>(after.QuadPart));

  EXPECT_EQ(os::current_process_id(), GetCurrentProcessId());
  EXPECT_EQ(os::current_thread_id(), GetCurrentThreadId());
}

}  // namespace

#endif
