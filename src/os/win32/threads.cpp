// Threads: creation through the C run-time's _beginthreadex, exit codes, and
// suspension by SuspendThread and ResumeThread.
//
// SuspendThread only asks the system to stop the thread; it may still run on for a
// moment after the call has returned. A request for the thread's context cannot be
// answered before the thread has actually stopped, so GetThreadContext after the
// step from 0 to 1 makes suspend_thread return only once the thread is stopped. The
// thread stops wherever it is: this layer holds no lock of its own, so a stopped
// thread never blocks the layer for others; a lock of the run-time or the system
// that it held stays held until it is resumed, as with any thread suspension.
#include <process.h>

#include <cerrno>
#include <new>

#include "os/primitives.h"
#include "os/win32/windows_api.h"

namespace qel::os {

static_assert(still_active == STILL_ACTIVE && maximum_suspend_count == MAXIMUM_SUSPEND_COUNT);

namespace {

struct start_block {
  thread_entry entry;
  void* argument;
};

unsigned __stdcall run_thread(void* block) {
  const start_block start = *static_cast<start_block*>(block);
  delete static_cast<start_block*>(block);
  return start.entry(start.argument);
}

// True when the thread behind a valid thread handle has ended.
bool has_ended(HANDLE thread) { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; }

}  // namespace

handle create_thread(uint32_t stack_size, thread_entry entry, void* argument) {
#if defined(QEL_TEST_SEAMS)
  if (detail::creation_refused(seams::os_object::thread)) {
    return nullptr;
  }
#endif
  if (entry == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* const block = new (std::nothrow) start_block{entry, argument};
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The system rounds the stack size up to whole pages (and the reservation to its
  // granularity); 0 takes the size the executable names.
  const uintptr_t thread = _beginthreadex(nullptr, stack_size, run_thread, block, 0, nullptr);
  if (thread == 0) {
    // The run-time leaves the system's reason in place; only its own failures (no
    // memory for its per-thread data, EINVAL) come without one.
    DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) {
      error = errno == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY;
    }
    delete block;
    SetLastError(error);
    return nullptr;
  }
  return reinterpret_cast<handle>(thread);
}

uint32_t suspend_thread(handle thread) {
  const DWORD previous = SuspendThread(thread);
  if (previous == static_cast<DWORD>(-1)) {
    return suspend_failed;  // an ended thread: ERROR_ACCESS_DENIED; at the maximum: ERROR_SIGNAL_REFUSED
  }
  if (previous == 0 && GetThreadId(thread) != GetCurrentThreadId()) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    // Answers once the thread has stopped; fails for a thread that ended instead.
    if (GetThreadContext(thread, &context) == FALSE && has_ended(thread)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return suspend_failed;
    }
  }
  return previous;
}

uint32_t resume_thread(handle thread) {
  const DWORD previous = ResumeThread(thread);
  if (previous == static_cast<DWORD>(-1)) {
    return suspend_failed;
  }
  // Not every system refuses to resume an ended thread; this layer does. A thread
  // with a count above 0 was stopped and cannot have ended meanwhile.
  if (previous == 0 && has_ended(thread)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return suspend_failed;
  }
  return previous;
}

bool get_exit_code_thread(handle thread, uint32_t* exit_code) {
  if (exit_code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD code = 0;
  if (GetExitCodeThread(thread, &code) == FALSE) {
    return false;
  }
  *exit_code = code;
  return true;
}

}  // namespace qel::os
