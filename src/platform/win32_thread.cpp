#include "platform/win32_thread.h"

#include <cstdio>
#include "core/boundary.h"
#include "os/primitives.h"
#include "qel/error_codes.h"
#include "qel/exception.h"

namespace {

[[noreturn]] void fail(const char* message) { throw QEL_thread_exception(message, qel::error_thread); }

}  // namespace

QEL_win32_thread::QEL_win32_thread(QELi_thread_manager* thread_manager, uint32_t stack_size,
                                   QELi_runnable* runnable)
    : thread_manager_(qel::share, thread_manager), runnable_(qel::share, runnable), stack_size_(stack_size) {
  if (!thread_manager_ || !runnable_) {
    throw QEL_invalid_parameter_exception("thread_manager/runnable", qel::error_invalid_parameter);
  }
}

QEL_win32_thread::~QEL_win32_thread() {
  if (handle_ != nullptr) {
    qel::os::close_handle(handle_);
  }
}

uint32_t QEL_win32_thread::thread_entry(void* argument) {
  auto* const self = static_cast<QEL_win32_thread*>(argument);
  const qel::boundary::inside library_code;
  uint32_t code = 0;
  // The work object is the caller's code: whatever it throws ends here, and the flag
  // drops as soon as run has returned or thrown, before any report.
  QELi_thread_manager* const manager = qel::boundary::publish(self->thread_manager_.get());
  const bool returned = qel::boundary::call_out(
      [&] { code = self->runnable_->run(manager); },
      [&](const qel::boundary::thrown& e) noexcept {
        self->running_.store(0);
        if (e.is_std_exception()) {
          std::fprintf(stderr, "Thread died unexpectedly with exception: %s\n", e.what());
        } else {
          std::fprintf(stderr, "Thread died unexpectedly\n");
        }
      });
  if (returned) {
    self->running_.store(0);
  }
  self->release();  // the reference start() took for this thread
  return code;
}

void QEL_win32_thread::start() {
  if (running_.exchange(1) != 0) {
    return;
  }
  if (handle_ != nullptr) {
    // Only the thread entry clears the flag once a handle exists, so the work object
    // has returned and is not run again; the flag does not stay up for it.
    const uint32_t previous = qel::os::resume_thread(handle_);
    running_.store(0);
    if (previous == qel::os::suspend_failed) {
      fail("Failed to resume thread");
    }
    return;
  }
  // Taken before creation, because the new thread may reach its own release before create_thread
  // has returned.
  add_ref();
  handle_ = qel::os::create_thread(stack_size_, thread_entry, this);
  if (handle_ == nullptr) {
    running_.store(0);
    // No thread will run thread_entry, so its reference is given back here.
    release();
    fail("Failed to create thread");
  }
}

uint32_t QEL_win32_thread::suspend() {
  if (handle_ == nullptr) {
    fail("Handle is invalid");
  }
  const uint32_t previous = qel::os::suspend_thread(handle_);
  if (previous == qel::os::suspend_failed) {
    fail("Failed to suspend thread");
  }
  // Counts nest: two suspends return 0 and 1, then two resumes return 2 and 1, and only the second
  // lets the thread run.
  return previous;
}

uint32_t QEL_win32_thread::resume() {
  if (handle_ == nullptr) {
    fail("Handle is invalid");
  }
  const uint32_t previous = qel::os::resume_thread(handle_);
  if (previous == qel::os::suspend_failed) {
    fail("Failed to resume thread");
  }
  return previous;
}

void QEL_win32_thread::wait(uint32_t milliseconds) {
  if (handle_ == nullptr) {
    fail("Handle is invalid");
  }
  if (qel::os::wait_for_single_object(handle_, milliseconds) != qel::os::wait_object_0) {
    fail("Failed to wait for thread");
  }
}

uint32_t QEL_win32_thread::exit_code() {
  if (handle_ == nullptr) {
    fail("Invalid thread handle");
  }
  uint32_t code = 0;
  if (!qel::os::get_exit_code_thread(handle_, &code)) {
    fail("Failed to get exit code");
  }
  // A run that itself returned 259 looks like a thread still running; a successful wait beforehand
  // settles which it is.
  return code;
}

QELi_runnable* QEL_win32_thread::runnable() {
  // This reference belongs to the caller, who must release it; runnable_ keeps its own.
  runnable_->add_ref();
  return runnable_.get();
}
