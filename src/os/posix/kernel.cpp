/*
 * Implements mutexes, events and their handles on one pthread mutex and one condition variable. A
 * creator allocates an object with one reference and insert_handle hands that reference to a
 * handle; later calls find the object through lookup, and close_handle drops the reference again.
 * Owned mutexes hang on a per-thread list, which a pthread key destructor empties when the thread
 * ends. Calls report failure through their result and a per-thread error value. Apart from that
 * value and the other thread-locals, the state is touched with the kernel lock held.
 */
#include "os/posix/kernel.h"

#include <cerrno>
#include <new>
#include <string>
#include <unordered_map>

#include "os/test_seams.h"

#if defined(QEL_TEST_SEAMS)
namespace qel::seams {
void (*os_thread_leaving_entry)(const std::atomic<uint32_t>* request) = nullptr;
}  // namespace qel::seams
#endif

namespace qel::os::detail {

constinit thread_local std::atomic<int> lock_depth QEL_OS_TLS{0};
constinit thread_local std::atomic<int> pending_park QEL_OS_TLS{0};
constinit thread_local thread_object* current_thread QEL_OS_TLS = nullptr;

namespace {

constinit thread_local uint32_t last_error_value QEL_OS_TLS = error_success;
constinit thread_local owner_state this_owner QEL_OS_TLS;

struct kernel_state {
  kernel_state() {
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Deadlines come from deadline_after, which reads the same clock. With the default
    // CLOCK_REALTIME the timed waits would compare against a different time base.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&changed, &attributes);
    pthread_condattr_destroy(&attributes);
  }
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed;
  std::unordered_map<uintptr_t, object*> handles;
  std::unordered_map<std::string, event_object*> names;
  // Handle values are never reused, so a stale handle can only miss.
  uintptr_t next_handle = 4;
};

// Never destroyed: threads (and thread-local destructors) may still use it while the
// process runs its exit handlers.
kernel_state& state() {
  static kernel_state* const instance = new kernel_state();
  return *instance;
}

}  // namespace

kernel_lock::kernel_lock() { lock(); }

kernel_lock::~kernel_lock() {
  if (held_) {
    unlock();
  }
}

void kernel_lock::lock() {
  // Raised before the mutex is taken: a suspend signal landing between the two steps then already
  // sees a depth above 0 and cannot park the thread with the mutex in hand.
  lock_depth.fetch_add(1);
  pthread_mutex_lock(&state().mutex);
  held_ = true;
}

void kernel_lock::unlock() {
  pthread_mutex_unlock(&state().mutex);
  held_ = false;
  // The depth falls only after the mutex is free. fetch_sub returns the old value, so 1 means the
  // thread has just left the lock; the exchange takes the pending mark so that it is served once.
  if (lock_depth.fetch_sub(1) == 1 && pending_park.exchange(0) != 0 && current_thread != nullptr) {
    park_while_suspended(current_thread);
  }
}

// The mutex is free during the sleep but lock_depth stays raised, so a suspend arriving meanwhile
// is only marked pending. The waiting caller has to ask park_pending after each return.
void kernel_lock::wait(const timespec* deadline) {
  kernel_state& s = state();
  if (deadline == nullptr) {
    pthread_cond_wait(&s.changed, &s.mutex);
  } else {
    pthread_cond_timedwait(&s.changed, &s.mutex, deadline);
  }
}

bool kernel_lock::park_pending() const { return pending_park.load() != 0; }

// The parking happens inside unlock. Other threads may change any object before the lock is
// retaken, so what the caller tested earlier no longer counts.
void kernel_lock::park() {
  unlock();
  lock();
}

void broadcast() { pthread_cond_broadcast(&state().changed); }

handle insert_handle(object* obj) {
  kernel_state& s = state();
  // Values run 4, 8, 12 and so on, never 0, which stays the failure answer. The counter moves only
  // after the insertion has succeeded.
  const uintptr_t value = s.next_handle;
  try {
    s.handles.emplace(value, obj);
  } catch (const std::bad_alloc&) {
    set_last_error(error_not_enough_memory);
    return nullptr;
  }
  s.next_handle += 4;
  return reinterpret_cast<handle>(value);
}

object* lookup(handle h) {
  kernel_state& s = state();
  const auto found = s.handles.find(reinterpret_cast<uintptr_t>(h));
  if (found == s.handles.end()) {
    set_last_error(error_invalid_handle);
    return nullptr;
  }
  return found->second;
}

void unref(object* obj) {
  if (--obj->refs == 0) {
    delete obj;
  }
}

void set_last_error(uint32_t error) { last_error_value = error; }

owner_state* current_owner() { return &this_owner; }

namespace {

void on_thread_end(void* owner) {
  kernel_lock lock;
  abandon_owned(static_cast<owner_state*>(owner));
}

// The key goes with the library: once it is unloaded, no ending thread may call
// into its code.
struct thread_end_key {
  thread_end_key() : created(pthread_key_create(&key, on_thread_end) == 0) {}
  thread_end_key(const thread_end_key&) = delete;
  thread_end_key& operator=(const thread_end_key&) = delete;
  ~thread_end_key() {
    if (created) {
      pthread_key_delete(key);
    }
  }
  pthread_key_t key{};
  const bool created;
};

}  // namespace

void watch_thread_end(owner_state* owner) {
  static thread_end_key end;
  // The key's value doubles as the mark that this thread is registered. pthreads resets it to null
  // before calling the destructor, so a mutex acquired later in the thread's teardown registers it
  // again.
  if (end.created && pthread_getspecific(end.key) == nullptr) {
    pthread_setspecific(end.key, owner);
  }
}

void abandon_owned(owner_state* owner) {
  if (owner->owned == nullptr) {
    return;
  }
  // Each abandon unlinks the head, which moves the list on. One broadcast after the loop serves
  // all the mutexes given up.
  while (owner->owned != nullptr) {
    owner->owned->abandon();
  }
  broadcast();
}

// Relies on ready() having been true: an owner that is not null must then be self, and the call
// only deepens the recursion.
bool mutex_object::acquire(owner_state* self) {
  if (owner == nullptr) {
    if (self->owned == nullptr) {
      watch_thread_end(self);
    }
    owner = self;
    recursion = 1;
    next_owned = self->owned;
    prev_owned = nullptr;
    if (next_owned != nullptr) {
      next_owned->prev_owned = this;
    }
    self->owned = this;
  } else {
    ++recursion;
  }
  // The abandoned mark is reported to one acquirer and cleared with it.
  const bool was_abandoned = abandoned;
  abandoned = false;
  return was_abandoned;
}

void mutex_object::abandon() {
  if (owner == nullptr) {
    return;
  }
  // With A, B and C in the list, dropping B links A to C both ways; dropping A, which has no
  // predecessor, makes B the owner's head.
  if (prev_owned != nullptr) {
    prev_owned->next_owned = next_owned;
  } else {
    owner->owned = next_owned;
  }
  if (next_owned != nullptr) {
    next_owned->prev_owned = prev_owned;
  }
  next_owned = prev_owned = nullptr;
  owner = nullptr;
  recursion = 0;
  abandoned = true;
}

// A mutex deleted while owned must leave its owner's list, or the list would point to freed
// memory.
mutex_object::~mutex_object() { abandon(); }

// The name table holds a plain pointer without a reference, so the entry has to go with the event.
event_object::~event_object() {
  if (!name.empty()) {
    auto& names = state().names;
    const auto found = names.find(name);
    if (found != names.end() && found->second == this) {
      names.erase(found);
    }
  }
}

timespec deadline_after(uint32_t milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += static_cast<time_t>(milliseconds / 1000);
  now.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  // One carry is enough, as both parts are below a second. For example, 2500 ms after 10 s
  // 700000000 ns gives 12 s 1200000000 ns, carried to 13 s 200000000 ns.
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

#if defined(QEL_TEST_SEAMS)
bool creation_refused(seams::os_object kind) {
  if (seams::os_creation_fails != nullptr) {
    const uint32_t error = seams::os_creation_fails(kind);
    if (error != error_success) {
      set_last_error(error);
      return true;
    }
  }
  return false;
}
#endif

}  // namespace qel::os::detail

namespace qel::os {

using namespace detail;

uint32_t last_error() { return last_error_value; }

handle create_mutex() {
#if defined(QEL_TEST_SEAMS)
  if (creation_refused(seams::os_object::mutex)) {
    return nullptr;
  }
#endif
  auto* mutex = new (std::nothrow) mutex_object();
  if (mutex == nullptr) {
    set_last_error(error_not_enough_memory);
    return nullptr;
  }
  kernel_lock lock;
  handle h = insert_handle(mutex);
  if (h == nullptr) {
    unref(mutex);
  }
  return h;
}

bool release_mutex(handle h) {
  kernel_lock lock;
  object* obj = lookup(h);
  if (obj == nullptr) {
    return false;
  }
  if (obj->kind != object_kind::mutex) {
    set_last_error(error_invalid_handle);
    return false;
  }
  auto* mutex = static_cast<mutex_object*>(obj);
  if (mutex->owner != current_owner()) {
    set_last_error(error_not_owner);
    return false;
  }
  // A mutex acquired twice goes from 2 to 1 here and stays owned; only the release that reaches 0
  // frees it and wakes the waiters.
  if (--mutex->recursion == 0) {
    mutex->abandon();
    mutex->abandoned = false;  // given up properly, not abandoned
    broadcast();
  }
  return true;
}

handle create_event(bool manual_reset, bool initially_set, const char* name) {
#if defined(QEL_TEST_SEAMS)
  if (creation_refused(seams::os_object::event)) {
    return nullptr;
  }
#endif
  const bool named = name != nullptr && name[0] != '\0';
  kernel_lock lock;
  auto& names = state().names;
  if (named) {
    const auto found = names.find(name);
    if (found != names.end()) {
      event_object* existing = found->second;
      // The new handle needs its own reference, taken before insert_handle takes it over. The
      // existing event keeps its reset mode and state; the arguments of this call are not applied
      // to it.
      ++existing->refs;
      handle h = insert_handle(existing);
      if (h == nullptr) {
        unref(existing);
        return nullptr;
      }
      set_last_error(error_already_exists);
      return h;
    }
  }
  event_object* event = nullptr;
  try {
    event = new event_object(manual_reset, initially_set);
    if (named) {
      event->name = name;
      names.emplace(event->name, event);
    }
  } catch (const std::bad_alloc&) {
    if (event != nullptr) {
      unref(event);
    }
    set_last_error(error_not_enough_memory);
    return nullptr;
  }
  handle h = insert_handle(event);
  if (h == nullptr) {
    // Deleting the event also removes the name entered above, so a later creation cannot find a
    // dangling pointer.
    unref(event);
    return nullptr;
  }
  // Clears an older error, so that the caller can tell a new event from an existing one, which
  // also yields a valid handle.
  set_last_error(error_success);
  return h;
}

namespace {

bool change_event(handle h, bool signalled) {
  kernel_lock lock;
  object* obj = lookup(h);
  if (obj == nullptr) {
    return false;
  }
  if (obj->kind != object_kind::event) {
    set_last_error(error_invalid_handle);
    return false;
  }
  static_cast<event_object*>(obj)->signalled = signalled;
  // Only setting an event can satisfy a wait, so a reset wakes nobody.
  if (signalled) {
    broadcast();
  }
  return true;
}

}  // namespace

bool set_event(handle event) { return change_event(event, true); }

bool reset_event(handle event) { return change_event(event, false); }

bool close_handle(handle h) {
  kernel_lock lock;
  kernel_state& s = state();
  const auto found = s.handles.find(reinterpret_cast<uintptr_t>(h));
  if (found == s.handles.end()) {
    set_last_error(error_invalid_handle);
    return false;
  }
  object* obj = found->second;
  // Only this handle goes. A named event opened twice has two references and survives the first
  // close.
  s.handles.erase(found);
  unref(obj);
  return true;
}

}  // namespace qel::os
