/*
 * Turns event pointers into OS handles, waits on them through qel::os, and reduces the OS answer
 * to the three result codes of the interface. Both wait methods pass that answer through
 * wait_result, so single and multiple waits classify outcomes alike. Thread creation and sleeping
 * are plain forwards.
 */
#include "platform/win32_thread_manager.h"

#include <array>

#include "os/primitives.h"
#include "platform/win32_thread.h"
#include "qel/error_codes.h"
#include "qel/exception.h"

namespace {

// Success is one of the count consecutive values from wait_object_0 on: with count 3, offsets 0 to
// 2 are signalled, while offset 3 or an OS failure code gives wait_failed.
uint32_t wait_result(uint32_t os_result, uint32_t count) {
  if (os_result == qel::os::wait_timeout) {
    return qel::wait_timed_out;
  }
  if (os_result < qel::os::wait_object_0 + count) {
    return qel::wait_signalled;
  }
  return qel::wait_failed;
}

}  // namespace

QELi_thread* QEL_win32_thread_manager::create_thread(QELi_runnable* runnable, uint32_t stack_size) {
  return new QEL_win32_thread(this, stack_size, runnable);
}

void QEL_win32_thread_manager::sleep(uint32_t milliseconds) { qel::os::sleep(milliseconds); }

uint32_t QEL_win32_thread_manager::wait_for_event(QELi_event* event, uint32_t milliseconds) {
  if (event == nullptr) {
    return qel::wait_failed;
  }
  return wait_result(qel::os::wait_for_single_object(event->handle(), milliseconds), 1);
}

uint32_t QEL_win32_thread_manager::wait_for_events(uint32_t count, QELi_event** events, uint32_t milliseconds,
                                                   uint8_t wait_all, QELi_event** signalled) {
  if (count == 0) {
    throw QEL_thread_exception("Failed to wait for multiple events, number of events passed is < 1",
                               qel::error_thread);
  }
  // The OS refuses more than 64 objects in one wait.
  if (count > qel::os::maximum_wait_objects || events == nullptr) {
    return qel::wait_failed;
  }
  std::array<qel::os::handle, qel::os::maximum_wait_objects> handles{};
  for (uint32_t i = 0; i < count; ++i) {
    if (events[i] == nullptr) {
      return qel::wait_failed;
    }
    handles[i] = events[i]->handle();
  }
  const uint32_t os_result =
      qel::os::wait_for_multiple_objects(count, handles.data(), wait_all != 0, milliseconds);
  const uint32_t result = wait_result(os_result, count);
  // The offset from wait_object_0 identifies one event only when any single event may end the
  // wait, so a wait for all has no index to use.
  if (result == qel::wait_signalled && signalled != nullptr) {
    *signalled = wait_all != 0 ? nullptr : events[os_result - qel::os::wait_object_0];
  }
  return result;
}
