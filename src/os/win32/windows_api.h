// Inside the Win32 implementation of the OS layer: the Windows headers, taken in one
// place with the settings this layer builds them with, and the creation seam.
#ifndef QEL_OS_WIN32_WINDOWS_API_H
#define QEL_OS_WIN32_WINDOWS_API_H

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "os/test_seams.h"

namespace qel::os::detail {

#if defined(QEL_TEST_SEAMS)
/// True, with the thread's last error set, when a test makes this creation fail.
inline bool creation_refused(seams::os_object kind) {
  if (seams::os_creation_fails != nullptr) {
    const uint32_t error = seams::os_creation_fails(kind);
    if (error != 0) {
      SetLastError(error);
      return true;
    }
  }
  return false;
}
#endif

}  // namespace qel::os::detail

#endif
