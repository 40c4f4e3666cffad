// The thread manager: makes threads, sleeps, waits on events.
#ifndef QEL_PLATFORM_WIN32_THREAD_MANAGER_H
#define QEL_PLATFORM_WIN32_THREAD_MANAGER_H

#include <cstdint>

#include "core/instance_impl.h"
#include "qel/platform.h"

/// QELi_thread_manager over the OS layer. Stateless apart from its count, so one
/// manager may be used from any number of threads at once.
class QEL_win32_thread_manager final : public QELi_thread_manager {
 public:
  QEL_win32_thread_manager() = default;
  QEL_win32_thread_manager(const QEL_win32_thread_manager&) = delete;
  QEL_win32_thread_manager& operator=(const QEL_win32_thread_manager&) = delete;

  int32_t add_ref() override { return refs_.add_ref(); }
  void release() override {
    if (refs_.release()) {
      delete this;
    }
  }
  /// A new QEL_win32_thread (count 1, not started). A null runnable throws
  /// QEL_invalid_parameter_exception 0xCC000003 "thread_manager/runnable".
  QELi_thread* create_thread(QELi_runnable* runnable, uint32_t stack_size) override;
  void sleep(uint32_t milliseconds) override;
  /// 0 when the event is (or becomes) set within the time, consuming it when it is
  /// auto-reset; 1 when the time ran out; 2 for every other outcome (a null event,
  /// an event without an OS event).
  uint32_t wait_for_event(QELi_event* event, uint32_t milliseconds) override;
  /// count 0 throws QEL_thread_exception 0xCC000000 "Failed to wait for multiple
  /// events, number of events passed is < 1". More than 64 events, a null array or
  /// entry, or an event without an OS event: 2. With wait_all the wait is satisfied
  /// atomically and consumes every auto-reset event at once; *signalled becomes null.
  /// Without it *signalled becomes the lowest-indexed set event, the one consumed.
  /// *signalled is untouched unless the result is 0; a null `signalled` is allowed.
  uint32_t wait_for_events(uint32_t count, QELi_event** events, uint32_t milliseconds, uint8_t wait_all,
                           QELi_event** signalled) override;

  virtual int32_t ref_count() { return refs_.ref_count(); }
  virtual ~QEL_win32_thread_manager() = default;

 private:
  QEL_instance_impl refs_;
};

#endif
