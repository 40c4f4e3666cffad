// A thread running a caller's work object, over the OS layer's threads.
#ifndef QEL_PLATFORM_WIN32_THREAD_H
#define QEL_PLATFORM_WIN32_THREAD_H

#include <atomic>
#include <cstdint>

#include "core/instance_impl.h"
#include "core/interface_ptr.h"
#include "qel/platform.h"

/// QELi_thread. Holds the work object and the creating manager with a reference each.
/// While the OS thread runs the work object, it holds a reference to this object too,
/// so the owner may release the thread at any time. Apart from the running flag the
/// object takes no lock: start() must not race other operations on one object.
class QEL_win32_thread final : public QELi_thread {
 public:
  /// Throws QEL_invalid_parameter_exception 0xCC000003 "thread_manager/runnable" when
  /// either is null (and then holds nothing).
  QEL_win32_thread(QELi_thread_manager* thread_manager, uint32_t stack_size, QELi_runnable* runnable);
  QEL_win32_thread(const QEL_win32_thread&) = delete;
  QEL_win32_thread& operator=(const QEL_win32_thread&) = delete;

  int32_t add_ref() override { return refs_.add_ref(); }
  void release() override {
    if (refs_.release()) {
      delete this;
    }
  }
  /// Creates and runs the OS thread (QEL_thread_exception 0xCC000000 "Failed to create
  /// thread"); a no-op while the work object runs. A thread whose work object has
  /// returned is not run again: start() then resumes the old OS thread, which fails
  /// with "Failed to resume thread" once that thread has ended (in the moment between
  /// the return of run and the end of the OS thread it does nothing); the running
  /// flag stays 0 either way.
  void start() override;
  /// Suspends the OS thread; when it returns, the thread makes no progress until
  /// resumed. Returns the previous suspend count. Throws QEL_thread_exception
  /// 0xCC000000: "Handle is invalid" before start, "Failed to suspend thread" when
  /// the thread has ended.
  uint32_t suspend() override;
  /// Resumes the OS thread; returns the previous suspend count. Throws as suspend
  /// ("Failed to resume thread").
  uint32_t resume() override;
  uint8_t is_running() override { return running_.load() != 0 ? 1 : 0; }
  /// Returns when the OS thread has ended within the time; otherwise throws
  /// QEL_thread_exception 0xCC000000 "Failed to wait for thread" ("Handle is invalid"
  /// before start).
  void wait(uint32_t milliseconds) override;
  /// The run result, or 259 while the thread runs. Throws QEL_thread_exception
  /// 0xCC000000 "Invalid thread handle" before start.
  uint32_t exit_code() override;
  /// The work object with a new reference.
  QELi_runnable* runnable() override;

  virtual int32_t ref_count() { return refs_.ref_count(); }
  /// Neither waits for nor stops a running OS thread (which cannot happen while the
  /// work object runs: the thread holds a reference).
  virtual ~QEL_win32_thread();

 private:
  static uint32_t thread_entry(void* self);

  QEL_instance_impl refs_;
  QEL_os_handle handle_ = nullptr;
  // Released in this order: the work object, then the manager.
  QEL_interface_ptr<QELi_thread_manager> thread_manager_;
  QEL_interface_ptr<QELi_runnable> runnable_;
  std::atomic<uint32_t> running_{0};
  uint32_t stack_size_;
};

#endif
