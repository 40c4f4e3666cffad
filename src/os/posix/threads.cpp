// Threads: creation through pthreads, exit codes, and suspension.
//
// Suspension is a handshake over one real-time signal. suspend_thread raises the
// target's count under the kernel lock; on the step from 0 to 1 it numbers the
// request, sends the signal and waits until the target has answered that number
// (later suspenders wait for the same answer). The target's handler answers and then
// parks on a futex until the count is back at 0; every change of the count bumps
// the futex word, so no resume-then-suspend pair can slip past a parked target.
// When the signal lands while the target is inside the kernel lock (lock_depth > 0),
// the handler answers and leaves a pending park, which the target carries out the
// moment it leaves the lock, or at the top of its wait loop, before it consumes an
// object. So a parked thread never holds a lock of this layer, and once
// suspend_thread has returned the target runs no code outside this layer until it
// is resumed. resume_thread takes no lock but the kernel lock and allocates nothing,
// so it still works when the target was parked inside the heap or stdio; a thread
// that needs a run-time lock which a suspended thread holds waits for its resume,
// as with any thread suspension. Interrupted system calls of the target restart
// (SA_RESTART) where the system allows it; the layer's own sleep and waits run
// against deadlines. Under ThreadSanitizer the runtime delivers the signal at the
// target's next intercepted call, so the handshake then waits for that call.
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>

#include "os/posix/kernel.h"
#include "os/test_seams.h"

namespace qel::os::detail {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "futex words are atomic 32-bit values");

void futex_wait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// A real-time signal well above the ones the C library and common run-times use.
int suspend_signal() { return SIGRTMIN + 6; }

// Only the target thread (or its exit) writes `answered`.
void answer(thread_object* self, uint32_t request) {
  self->answered.store(request);
  futex_wake(&self->answered);
}

void bump(thread_object* target) {
  target->epoch.fetch_add(1);
  futex_wake(&target->epoch);
}

// Only async-signal-safe work: atomics on trivially initialised thread-locals and
// futex system calls.
void on_suspend_signal(int) {
  const int saved_errno = errno;
  thread_object* const self = current_thread;
  if (self != nullptr) {
    if (lock_depth.load() > 0) {
      const uint32_t request = self->request.load();
      pending_park.store(1);
      answer(self, request);
    } else {
      park_while_suspended(self);
    }
  }
  errno = saved_errno;
}

bool install_suspend_handler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_suspend_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(suspend_signal(), &action, nullptr) == 0;
  }();
  return installed;
}

sigset_t suspend_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, suspend_signal());
  return set;
}

void* run_thread(void* argument) {
  auto* const self = static_cast<thread_object*>(argument);
  // The handler's view of this thread is in place before the signal is unblocked.
  current_thread = self;
  lock_depth.store(0);
  pending_park.store(0);
  unblock_suspend_signal();

  const uint32_t code = self->entry(self->argument);

  block_suspend_signal();
#if defined(QEL_TEST_SEAMS)
  if (seams::os_thread_leaving_entry != nullptr) {
    seams::os_thread_leaving_entry(&self->request);
  }
#endif
  kernel_lock lock;
  // Mutexes still held are abandoned before waiters can see the thread end.
  abandon_owned(current_owner());
  self->exit_code = code;
  self->ended = true;
  self->suspend_count.store(0);
  // A suspender whose signal will never be handled is answered by the ending, and
  // told by parked_through that the thread did not stop for it.
  self->parked_through = self->answered.load();
  answer(self, self->request.load());
  broadcast();
  current_thread = nullptr;
  unref(self);
  return nullptr;
}

size_t platform_stack_size(uint32_t requested) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t floor = std::max<size_t>(PTHREAD_STACK_MIN, 64 * 1024);
  const size_t size = std::max<size_t>(requested, floor);
  return (size + page - 1) / page * page;
}

thread_object* thread_of(handle h) {
  object* obj = lookup(h);
  if (obj == nullptr) {
    return nullptr;
  }
  if (obj->kind != object_kind::thread) {
    set_last_error(error_invalid_handle);
    return nullptr;
  }
  return static_cast<thread_object*>(obj);
}

}  // namespace

void park_while_suspended(thread_object* self) {
  for (;;) {
    // Read in the reverse order of their writing (count, request, epoch): a request
    // seen here has its count seen too, and any later change wakes the futex wait.
    const uint32_t epoch = self->epoch.load();
    const uint32_t request = self->request.load();
    const uint32_t count = self->suspend_count.load();
    // Also with a count already back at 0: that request was served by its resume.
    if (self->answered.load() != request) {
      answer(self, request);
    }
    if (count == 0) {
      return;
    }
    futex_wait(&self->epoch, epoch);
  }
}

void block_suspend_signal() {
  const sigset_t set = suspend_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_suspend_signal() {
  const sigset_t set = suspend_signal_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void block_suspend_signal_in(sigset_t* previous) {
  const sigset_t set = suspend_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, previous);
}

void restore_signal_mask(const sigset_t* previous) { pthread_sigmask(SIG_SETMASK, previous, nullptr); }

}  // namespace qel::os::detail

namespace qel::os {

using namespace detail;

handle create_thread(uint32_t stack_size, thread_entry entry, void* argument) {
#if defined(QEL_TEST_SEAMS)
  if (creation_refused(seams::os_object::thread)) {
    return nullptr;
  }
#endif
  if (entry == nullptr) {
    set_last_error(error_invalid_parameter);
    return nullptr;
  }
  auto* const thread = new (std::nothrow) thread_object(entry, argument);
  if (thread == nullptr) {
    set_last_error(error_not_enough_memory);
    return nullptr;
  }
  handle h = nullptr;
  {
    kernel_lock lock;
    h = insert_handle(thread);
    if (h == nullptr) {
      unref(thread);
      return nullptr;
    }
    ++thread->refs;  // the running thread's own
  }

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  int status = 0;
  if (stack_size != 0) {
    status = pthread_attr_setstacksize(&attributes, platform_stack_size(stack_size));
  }
  pthread_t id{};
  if (status == 0) {
    // The new thread inherits the blocked suspend signal and unblocks it itself.
    sigset_t previous;
    block_suspend_signal_in(&previous);
    status = pthread_create(&id, &attributes, run_thread, thread);
    restore_signal_mask(&previous);
  }
  pthread_attr_destroy(&attributes);

  if (status != 0) {
    {
      kernel_lock lock;
      --thread->refs;
    }
    close_handle(h);
    set_last_error(status == EAGAIN ? error_not_enough_memory : error_invalid_parameter);
    return nullptr;
  }
  kernel_lock lock;
  thread->thread = id;
  return h;
}

uint32_t suspend_thread(handle h) {
  if (!install_suspend_handler()) {
    set_last_error(error_signal_refused);
    return suspend_failed;
  }
  thread_object* target = nullptr;
  uint32_t previous = 0;
  uint32_t request = 0;
  {
    kernel_lock lock;
    target = thread_of(h);
    if (target == nullptr) {
      return suspend_failed;
    }
    if (target->ended) {
      set_last_error(error_access_denied);
      return suspend_failed;
    }
    previous = target->suspend_count.load();
    if (previous >= maximum_suspend_count) {
      set_last_error(error_signal_refused);
      return suspend_failed;
    }
    target->suspend_count.store(previous + 1);
    request = target->request.load();
    if (previous == 0) {
      target->request.store(++request);
    }
    bump(target);
    if (target == current_thread) {
      // Suspending oneself: park below, outside the lock, until resumed.
    } else {
      if (previous == 0 && pthread_kill(target->thread, suspend_signal()) != 0) {
        target->suspend_count.store(0);
        bump(target);
        set_last_error(error_access_denied);
        return suspend_failed;
      }
      ++target->refs;  // kept alive for the handshake below
    }
  }
  if (target == current_thread) {
    park_while_suspended(target);
    return previous;
  }
  for (;;) {
    const uint32_t answered = target->answered.load();
    if (static_cast<int32_t>(answered - request) >= 0) {
      break;
    }
    futex_wait(&target->answered, answered);
  }
  kernel_lock lock;
  // A thread that left its entry before the signal could stop it has ended instead:
  // the suspension failed, as on a thread that had already ended.
  const bool ended_unstopped = target->ended && static_cast<int32_t>(request - target->parked_through) > 0;
  unref(target);
  if (ended_unstopped) {
    set_last_error(error_access_denied);
    return suspend_failed;
  }
  return previous;
}

uint32_t resume_thread(handle h) {
  kernel_lock lock;
  thread_object* const target = thread_of(h);
  if (target == nullptr) {
    return suspend_failed;
  }
  if (target->ended) {
    set_last_error(error_access_denied);
    return suspend_failed;
  }
  const uint32_t previous = target->suspend_count.load();
  if (previous != 0) {
    target->suspend_count.store(previous - 1);
    bump(target);
  }
  return previous;
}

bool get_exit_code_thread(handle h, uint32_t* exit_code) {
  kernel_lock lock;
  thread_object* const thread = thread_of(h);
  if (thread == nullptr) {
    return false;
  }
  if (exit_code == nullptr) {
    set_last_error(error_invalid_parameter);
    return false;
  }
  *exit_code = thread->exit_code;
  return true;
}

}  // namespace qel::os
