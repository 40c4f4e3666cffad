// Inside the POSIX implementation of the OS layer: the kernel objects, the one lock
// that guards all of them, the handle table, and the per-thread state.
//
// All object state is guarded by one process-wide mutex, and every change that can
// satisfy a wait broadcasts one condition variable. A wait then tests and consumes
// its whole set of objects under that lock, which makes wait-all atomic without any
// ordering between objects.
//
// Suspension (suspend.cpp) parks a thread from a signal handler. A thread must never
// be parked while it holds the kernel lock, or every other thread of the library
// would stop with it. kernel_lock therefore counts, per thread, how deep the thread
// is inside the lock; a suspend signal that arrives at depth > 0 only marks the park
// as pending, and the thread parks itself when it leaves the lock (or, in a wait,
// before it consumes anything).
#ifndef QEL_OS_POSIX_KERNEL_H
#define QEL_OS_POSIX_KERNEL_H

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "os/primitives.h"
#include "os/test_seams.h"

namespace qel::os::detail {

struct mutex_object;

/// Per-thread identity for mutex ownership, with the list of mutexes the thread owns
/// (abandoned when the thread ends). Trivial, so that its thread-local needs no
/// guard; the thread-end hook is a pthread key destructor.
struct owner_state {
  mutex_object* owned = nullptr;
};

/// The calling thread's ownership identity.
owner_state* current_owner();
/// Arranges for the calling thread's mutexes to be abandoned when it ends (kernel
/// lock held; called when its list of owned mutexes stops being empty).
void watch_thread_end(owner_state* owner);
/// Abandons every mutex the owner still holds (kernel lock held).
void abandon_owned(owner_state* owner);

enum class object_kind { mutex, event, thread };

/// A waitable kernel object; refs and all state are guarded by the kernel lock.
struct object {
  explicit object(object_kind k) : kind(k) {}
  object(const object&) = delete;
  object& operator=(const object&) = delete;
  virtual ~object() = default;
  /// True when a wait by `self` would be satisfied now.
  virtual bool ready(const owner_state* self) const = 0;
  /// Consumes the object for `self` (ready() was true); true when that acquired an
  /// abandoned mutex.
  virtual bool acquire(owner_state* self) = 0;

  const object_kind kind;
  uint32_t refs = 1;
};

struct mutex_object final : object {
  mutex_object() : object(object_kind::mutex) {}
  ~mutex_object() override;
  bool ready(const owner_state* self) const override { return owner == nullptr || owner == self; }
  bool acquire(owner_state* self) override;
  /// Drops every level of ownership and marks the mutex abandoned.
  void abandon();

  owner_state* owner = nullptr;
  uint32_t recursion = 0;
  bool abandoned = false;
  // Links in the owner's list.
  mutex_object* next_owned = nullptr;
  mutex_object* prev_owned = nullptr;
};

struct event_object final : object {
  event_object(bool manual, bool initially_set)
      : object(object_kind::event), manual_reset(manual), signalled(initially_set) {}
  ~event_object() override;
  bool ready(const owner_state*) const override { return signalled; }
  bool acquire(owner_state*) override {
    if (!manual_reset) {
      signalled = false;
    }
    return false;
  }

  const bool manual_reset;
  bool signalled;
  std::string name;  // empty for an unnamed event
};

struct thread_object final : object {
  thread_object(thread_entry e, void* a) : object(object_kind::thread), entry(e), argument(a) {}
  bool ready(const owner_state*) const override { return ended; }
  bool acquire(owner_state*) override { return false; }

  const thread_entry entry;
  void* const argument;
  pthread_t thread{};
  bool ended = false;
  uint32_t exit_code = still_active;
  // Suspension (threads.cpp). Written under the kernel lock by suspenders and
  // resumers, read lock-free by the target: the count; `request`, the number of the
  // latest suspension that raised the count from 0; `answered`, the latest request
  // the target has answered (it has stopped, or will stop before it runs any code
  // outside the library); `epoch`, bumped on every change, the futex word the
  // parked target sleeps on. A suspender sleeps on `answered`.
  std::atomic<uint32_t> suspend_count{0};
  std::atomic<uint32_t> request{0};
  std::atomic<uint32_t> answered{0};
  std::atomic<uint32_t> epoch{0};
  // The last request the thread answered by stopping, set as it ends (under the
  // kernel lock): requests after it were answered by the ending, not by a park.
  uint32_t parked_through = 0;
};

/// Holds the kernel lock for a scope. Not re-entrant: no code under it takes it again.
class kernel_lock {
 public:
  kernel_lock();
  kernel_lock(const kernel_lock&) = delete;
  kernel_lock& operator=(const kernel_lock&) = delete;
  ~kernel_lock();
  /// Waits for a broadcast (or until the absolute CLOCK_MONOTONIC deadline when one
  /// is given); spurious returns happen.
  void wait(const timespec* deadline);
  /// True when a suspend arrived while this thread was inside the lock.
  bool park_pending() const;
  /// Leaves the lock, parks while suspended, takes the lock again.
  void park();

 private:
  void lock();
  void unlock();
  bool held_ = false;
};

/// Wakes every waiter to re-test its objects (kernel lock held).
void broadcast();

/// Registers obj under a new handle, taking over one reference (kernel lock held).
/// Null when the table cannot grow; obj keeps its reference then.
handle insert_handle(object* obj);
/// The object behind h, or null (kernel lock held).
object* lookup(handle h);
/// Drops one reference; deletes the object at 0 (kernel lock held).
void unref(object* obj);

/// Sets the calling thread's last_error().
void set_last_error(uint32_t error);

// The layer's thread-locals live in the static TLS block (initial-exec), also when
// the library is loaded at run time: reaching them then never calls
// __tls_get_addr, which may allocate (not async-signal-safe), and a thread leaves no
// dynamically allocated TLS behind as it ends. The few bytes fit the surplus the C
// library keeps for such libraries.
#define QEL_OS_TLS __attribute__((tls_model("initial-exec")))

/// Thread-local state that the suspend signal handler reads: only trivially
/// constructed values, so the handler never triggers lazy initialisation.
extern constinit thread_local std::atomic<int> lock_depth QEL_OS_TLS;
extern constinit thread_local std::atomic<int> pending_park QEL_OS_TLS;
extern constinit thread_local thread_object* current_thread QEL_OS_TLS;

/// Parks the calling thread while its suspend count is above 0.
void park_while_suspended(thread_object* self);
/// Called by a thread as it ends: blocks the suspend signal for good.
void block_suspend_signal();
/// Signal mask handling around thread creation: the new thread starts with the
/// suspend signal blocked until it has set up its thread-local state.
void block_suspend_signal_in(sigset_t* previous);
void restore_signal_mask(const sigset_t* previous);
void unblock_suspend_signal();

// Defined in the tests' library only (QEL_TEST_SEAMS): a use elsewhere does not link.
/// True (with last_error() set) when a test makes this creation fail.
bool creation_refused(seams::os_object kind);

/// Absolute CLOCK_MONOTONIC deadline milliseconds from now.
timespec deadline_after(uint32_t milliseconds);

}  // namespace qel::os::detail

#endif
