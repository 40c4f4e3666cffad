// Waits on one or many kernel objects, and sleep: the Win32 waits themselves, never
// alertable.
#include "os/primitives.h"
#include "os/win32/windows_api.h"

namespace qel::os {

static_assert(wait_object_0 == WAIT_OBJECT_0 && wait_abandoned_0 == WAIT_ABANDONED_0 &&
              wait_timeout == WAIT_TIMEOUT && wait_failed == WAIT_FAILED &&
              maximum_wait_objects == MAXIMUM_WAIT_OBJECTS && infinite == INFINITE);

uint32_t wait_for_multiple_objects(uint32_t count, const handle* objects, bool wait_all,
                                   uint32_t milliseconds) {
  // Refused here rather than left to the system, which would read a null array.
  if (count == 0 || count > maximum_wait_objects || objects == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return wait_failed;
  }
  // Windows refuses one object twice in a wait for all of them; not every
  // implementation of the API checks it, so a handle given twice is refused here.
  if (wait_all) {
    for (uint32_t i = 1; i < count; ++i) {
      for (uint32_t j = 0; j < i; ++j) {
        if (objects[i] == objects[j]) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return wait_failed;
        }
      }
    }
  }
  return WaitForMultipleObjects(count, objects, wait_all ? TRUE : FALSE, milliseconds);
}

uint32_t wait_for_single_object(handle object, uint32_t milliseconds) {
  return WaitForSingleObject(object, milliseconds);
}

void sleep(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace qel::os
