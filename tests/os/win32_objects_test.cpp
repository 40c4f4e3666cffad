// On Windows the layer's handles are the system's own: what the Win32 API sees of
// them, and what the kernel's object namespace does with their names.
#if defined(_WIN32)

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include "os/primitives.h"
#include "os_thread_helper.h"

namespace os = qel::os;
using qel::test::scoped_handle;
using qel::test::start_os_thread;

namespace {

TEST(Win32Objects, HandlesAreSystemHandles) {
  scoped_handle event(os::create_event(false, false, nullptr));
  HANDLE own = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(own, nullptr);
  // One wait over the layer's object and one the caller made itself.
  const os::handle both[] = {own, event};
  EXPECT_NE(SetEvent(event.get()), FALSE);
  EXPECT_EQ(os::wait_for_multiple_objects(2, both, false, 0), os::wait_object_0 + 1);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), DWORD{WAIT_TIMEOUT});  // consumed, auto-reset
  scoped_handle thread(start_os_thread([] { return 5u; }));
  ASSERT_EQ(WaitForSingleObject(thread.get(), 5000), DWORD{WAIT_OBJECT_0});
  DWORD code = 0;
  EXPECT_NE(GetExitCodeThread(thread.get(), &code), FALSE);
  EXPECT_EQ(code, DWORD{5});
  CloseHandle(own);
}

TEST(Win32Objects, NamedEventsLiveInTheKernelNamespace) {
  scoped_handle event(os::create_event(true, false, "qel-os-test-kernel-name"));
  ASSERT_NE(event.get(), nullptr);
  // Reachable by name through the system, as another process would reach it.
  HANDLE opened = OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, L"qel-os-test-kernel-name");
  ASSERT_NE(opened, nullptr);
  EXPECT_NE(SetEvent(opened), FALSE);
  EXPECT_EQ(os::wait_for_single_object(event, 0), os::wait_object_0);
  CloseHandle(opened);
  // Names are case-sensitive; a name that another kind of object holds is refused.
  scoped_handle other_case(os::create_event(true, false, "QEL-OS-TEST-KERNEL-NAME"));
  EXPECT_EQ(os::last_error(), os::error_success);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"qel-os-test-mutex-name");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(os::create_event(true, false, "qel-os-test-mutex-name"), nullptr);
  EXPECT_EQ(os::last_error(), os::error_invalid_handle);
  CloseHandle(mutex);
}

}  // namespace

#endif
