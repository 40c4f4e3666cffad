// Mutexes, events and handle closing on the Win32 kernel objects themselves. The
// handles are the system's: ownership, recursion, abandonment (WAIT_ABANDONED) and
// the event states are the kernel's own, and named events live in the kernel's
// object namespace, shared with the other processes of the session.
#include <memory>
#include <new>

#include "os/primitives.h"
#include "os/win32/windows_api.h"

namespace qel::os {

static_assert(error_access_denied == ERROR_ACCESS_DENIED && error_invalid_handle == ERROR_INVALID_HANDLE &&
              error_not_enough_memory == ERROR_NOT_ENOUGH_MEMORY &&
              error_invalid_parameter == ERROR_INVALID_PARAMETER &&
              error_signal_refused == ERROR_SIGNAL_REFUSED && error_already_exists == ERROR_ALREADY_EXISTS &&
              error_not_owner == ERROR_NOT_OWNER);

uint32_t last_error() { return GetLastError(); }

handle create_mutex() {
#if defined(QEL_TEST_SEAMS)
  if (detail::creation_refused(seams::os_object::mutex)) {
    return nullptr;
  }
#endif
  return CreateMutexW(nullptr, FALSE, nullptr);
}

bool release_mutex(handle mutex) { return ReleaseMutex(mutex) != FALSE; }

namespace {

// The name in UTF-16 as the narrow Win32 functions would pass it on: through the
// process's ANSI code page. Bytes that the code page does not define refuse the name
// (ERROR_NO_UNICODE_TRANSLATION), so two different names never become one.
std::unique_ptr<wchar_t[]> wide_name(const char* name) {
  const int length = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (length <= 0) {
    return nullptr;
  }
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<size_t>(length)]);
  if (wide == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide.get(), length) != length) {
    return nullptr;
  }
  return wide;
}

}  // namespace

handle create_event(bool manual_reset, bool initially_set, const char* name) {
#if defined(QEL_TEST_SEAMS)
  if (detail::creation_refused(seams::os_object::event)) {
    return nullptr;
  }
#endif
  std::unique_ptr<wchar_t[]> wide;
  if (name != nullptr && name[0] != '\0') {
    wide = wide_name(name);
    if (wide == nullptr) {
      return nullptr;
    }
  }
  HANDLE event = CreateEventW(nullptr, manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE, wide.get());
  // Read at once: freeing the name below may touch the thread's last error.
  DWORD error = GetLastError();
  if (event != nullptr && error != ERROR_ALREADY_EXISTS) {
    error = ERROR_SUCCESS;
  }
  wide.reset();
  SetLastError(error);
  return event;
}

bool set_event(handle event) { return SetEvent(event) != FALSE; }

bool reset_event(handle event) { return ResetEvent(event) != FALSE; }

bool close_handle(handle object) { return CloseHandle(object) != FALSE; }

}  // namespace qel::os
