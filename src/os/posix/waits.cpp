// Waits on one or many kernel objects, and sleep.
#include <sched.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "os/posix/kernel.h"

namespace qel::os {

using namespace detail;

namespace {

bool passed(const timespec& deadline) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// One test of the whole set under the kernel lock: consumes and reports, or answers
// wait_timeout for "not yet".
uint32_t try_satisfy(const std::array<object*, maximum_wait_objects>& objects, uint32_t count, bool wait_all,
                     owner_state* self) {
  if (!wait_all) {
    for (uint32_t i = 0; i < count; ++i) {
      if (objects[i]->ready(self)) {
        return (objects[i]->acquire(self) ? wait_abandoned_0 : wait_object_0) + i;
      }
    }
    return wait_timeout;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!objects[i]->ready(self)) {
      return wait_timeout;
    }
  }
  uint32_t result = wait_object_0;
  for (uint32_t i = 0; i < count; ++i) {
    if (objects[i]->acquire(self) && result == wait_object_0) {
      result = wait_abandoned_0 + i;
    }
  }
  return result;
}

}  // namespace

uint32_t wait_for_multiple_objects(uint32_t count, const handle* handles, bool wait_all,
                                   uint32_t milliseconds) {
  if (count == 0 || count > maximum_wait_objects || handles == nullptr) {
    set_last_error(error_invalid_parameter);
    return wait_failed;
  }
  const timespec deadline = deadline_after(milliseconds == infinite ? 0 : milliseconds);
  owner_state* const self = current_owner();
  std::array<object*, maximum_wait_objects> objects{};

  kernel_lock lock;
  for (uint32_t i = 0; i < count; ++i) {
    objects[i] = lookup(handles[i]);
    if (objects[i] == nullptr) {
      return wait_failed;
    }
    if (wait_all) {
      for (uint32_t j = 0; j < i; ++j) {
        if (objects[j] == objects[i]) {
          set_last_error(error_invalid_parameter);
          return wait_failed;
        }
      }
    }
  }
  // The wait keeps its objects alive even when their handles are closed meanwhile.
  for (uint32_t i = 0; i < count; ++i) {
    ++objects[i]->refs;
  }

  uint32_t result = wait_timeout;
  for (;;) {
    // A thread suspended during its wait stops before it consumes anything.
    if (lock.park_pending()) {
      lock.park();
      continue;
    }
    result = try_satisfy(objects, count, wait_all, self);
    if (result != wait_timeout || milliseconds == 0 || (milliseconds != infinite && passed(deadline))) {
      break;
    }
    lock.wait(milliseconds == infinite ? nullptr : &deadline);
  }

  for (uint32_t i = 0; i < count; ++i) {
    unref(objects[i]);
  }
  return result;
}

uint32_t wait_for_single_object(handle object, uint32_t milliseconds) {
  return wait_for_multiple_objects(1, &object, false, milliseconds);
}

void sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == infinite) {
    for (;;) {
      timespec day{86400, 0};
      nanosleep(&day, nullptr);
    }
  }
  // Measured against a deadline so that interruptions (a suspension among them)
  // do not stretch the sleep.
  const timespec deadline = deadline_after(milliseconds);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0 || (left.tv_sec == 0 && left.tv_nsec == 0)) {
      return;
    }
    if (nanosleep(&left, nullptr) == 0) {
      return;
    }
  }
}

}  // namespace qel::os
