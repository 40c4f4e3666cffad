// Platform services for callers: mutexes, events, threads and the thread manager.
// Timeouts are in milliseconds; 0xFFFFFFFF means no limit.
#ifndef QEL_PLATFORM_H
#define QEL_PLATFORM_H

#include <cstdint>

#include "qel/instance.h"
#include "qel/platform_abi.h"

namespace qel {
/// The timeout value that means "no limit".
inline constexpr uint32_t infinite = 0xFFFFFFFFu;
/// Results of the thread manager's waits.
inline constexpr uint32_t wait_signalled = 0;
inline constexpr uint32_t wait_timed_out = 1;
inline constexpr uint32_t wait_failed = 2;
/// Exit code a thread reports while it still runs.
inline constexpr uint32_t still_active = 259;
}  // namespace qel

/// A recursive mutex owned by the thread that locked it.
class QEL_VISIBLE QELi_mutex : public QELi_instance {
 public:
  /// Waits up to `milliseconds` for ownership; returns 0. Every other outcome
  /// (timeout, abandoned by a thread that ended holding it, failure) throws
  /// QEL_exception 0xCC000005 "can't lock mutex".
  virtual uint32_t lock(uint32_t milliseconds) = 0;
  /// Releases one level of ownership: non-zero on success, 0 when the calling thread
  /// does not own the mutex.
  virtual uint32_t unlock() = 0;
};

/// A manual- or auto-reset event, optionally named (one name, one event).
class QEL_VISIBLE QELi_event : public QELi_instance {
 public:
  /// Replaces the event's platform object with a new one (name may be null); returns
  /// its handle. Failure throws QEL_event_exception 0xCC000002.
  virtual QEL_os_handle create(uint8_t manual_reset, uint8_t initially_set, const char* name) = 0;
  /// Signals the event: non-zero on success.
  virtual uint32_t set() = 0;
  /// Clears the event: non-zero on success.
  virtual uint32_t reset() = 0;
  /// The platform handle, null before create.
  virtual QEL_os_handle handle() = 0;
};

class QELi_thread_manager;

/// A work object, implemented by the caller, that a thread runs.
class QEL_VISIBLE QELi_runnable : public QELi_instance {
 public:
  /// Runs on the new thread; the result becomes the thread's exit code.
  virtual uint32_t run(QELi_thread_manager* manager) = 0;
};

/// A thread running a caller's work object.
class QEL_VISIBLE QELi_thread : public QELi_instance {
 public:
  /// Starts the thread (a no-op while it runs).
  virtual void start() = 0;
  /// Suspends the thread; returns its previous suspend count.
  virtual uint32_t suspend() = 0;
  /// Resumes the thread; returns its previous suspend count.
  virtual uint32_t resume() = 0;
  /// 1 from start until the work object's run has returned or thrown.
  virtual uint8_t is_running() = 0;
  /// Waits for the thread to end; throws QEL_thread_exception 0xCC000000 when it did
  /// not end within the time.
  virtual void wait(uint32_t milliseconds) = 0;
  /// The thread's exit code (259 while it runs).
  virtual uint32_t exit_code() = 0;
  /// The work object, with a new reference for the caller.
  virtual QELi_runnable* runnable() = 0;
};

/// Creates threads, sleeps and waits on events.
class QEL_VISIBLE QELi_thread_manager : public QELi_instance {
 public:
  /// A new thread object (count 1, not started) that will run `runnable`; stack_size
  /// 0 means the platform default.
  virtual QELi_thread* create_thread(QELi_runnable* runnable, uint32_t stack_size) = 0;
  /// Suspends the calling thread.
  virtual void sleep(uint32_t milliseconds) = 0;
  /// 0 signalled, 1 timed out, 2 failed.
  virtual uint32_t wait_for_event(QELi_event* event, uint32_t milliseconds) = 0;
  /// Waits on up to 64 events, for any (wait_all 0) or all. 0 signalled (*signalled
  /// is the lowest signalled event, or null with wait_all), 1 timed out, 2 failed.
  virtual uint32_t wait_for_events(uint32_t count, QELi_event** events, uint32_t milliseconds,
                                   uint8_t wait_all, QELi_event** signalled) = 0;
};

#endif
