// The mutex service over the OS layer's recursive, thread-owned mutex.
#ifndef QEL_PLATFORM_WIN32_MUTEX_H
#define QEL_PLATFORM_WIN32_MUTEX_H

#include <cstdint>

#include "core/object.h"
#include "os/primitives.h"
#include "qel/platform.h"

/// QELi_mutex on an OS mutex. The OS mutex is made by the constructor, so the first
/// lock or unlock may come from several threads at once; the object takes no lock of
/// its own.
class QEL_win32_mutex final : public QEL_object<QEL_win32_mutex, QELi_mutex> {
 public:
  /// Throws QEL_initialization_exception 0xCC000007 "Can't create mutex" when the OS
  /// mutex cannot be made.
  QEL_win32_mutex();
  QEL_win32_mutex(const QEL_win32_mutex&) = delete;
  QEL_win32_mutex& operator=(const QEL_win32_mutex&) = delete;

  /// Returns 0 once the calling thread owns the mutex (again, when it already did).
  /// Time running out, a failed wait and a mutex abandoned by a thread that ended
  /// holding it all throw QEL_exception 0xCC000005 "can't lock mutex"; an abandoned
  /// mutex is given up again before the throw, so the failed lock leaves it free.
  uint32_t lock(uint32_t milliseconds) override;
  /// 1 after releasing one level of ownership, 0 when the calling thread does not own
  /// the mutex.
  uint32_t unlock() override;
  ~QEL_win32_mutex() override;

  /// Makes the OS mutex if there is none (only a failed construction leaves none, and
  /// then there is no object); throws as the constructor does.
  virtual void create();

 private:
  qel::os::handle handle_ = nullptr;
};

#endif
