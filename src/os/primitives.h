// The operating-system layer: waitable kernel objects with Win32 semantics (mutexes,
// events, threads), waits on one or many of them, sleep, and thread suspension. The
// platform classes use only this header. On Windows (os/win32/) every function is
// the Win32 call of the same name on the system's own objects; elsewhere (os/posix/)
// the layer builds the same objects itself.
//
// Objects are reached through handles; every handle holds one reference to its
// object, and an object lives while a handle, a running wait or (for a thread) its
// own running thread refers to it. A handle that names no object of the right kind
// is refused with error_invalid_handle rather than dereferenced. Every function is
// safe to call from any thread and records its failure reason in last_error() of
// the calling thread.
//  - POSIX: a handle is an opaque value from a process-wide table, never reused, so
//    a closed handle stays refused.
//  - Windows: a handle is the system's HANDLE, usable with the Win32 API, and the
//    system validates it. Windows gives the values of closed handles to new objects,
//    so a handle used after its close may reach another object, as it would in any
//    Win32 program; the pseudo-handles of GetCurrentProcess and GetCurrentThread are
//    accepted where the system accepts them.
#ifndef QEL_OS_PRIMITIVES_H
#define QEL_OS_PRIMITIVES_H

#include <cstdint>

namespace qel::os {

using handle = void*;

/// Timeout meaning "no limit".
inline constexpr uint32_t infinite = 0xFFFFFFFFu;
/// Results of the waits: object i satisfied the wait (wait_object_0 + i), or object i
/// is a mutex whose owner thread ended while holding it (wait_abandoned_0 + i; the
/// caller now owns it), the time ran out, or the wait failed (see last_error()).
inline constexpr uint32_t wait_object_0 = 0x00000000u;
inline constexpr uint32_t wait_abandoned_0 = 0x00000080u;
inline constexpr uint32_t wait_timeout = 0x00000102u;
inline constexpr uint32_t wait_failed = 0xFFFFFFFFu;
/// At most this many objects in one wait.
inline constexpr uint32_t maximum_wait_objects = 64;
/// Exit code of a thread that has not ended.
inline constexpr uint32_t still_active = 259;
/// Result of suspend_thread and resume_thread on failure.
inline constexpr uint32_t suspend_failed = 0xFFFFFFFFu;
/// Highest suspend count a thread can have.
inline constexpr uint32_t maximum_suspend_count = 127;

/// last_error() values (the Win32 numbers).
inline constexpr uint32_t error_success = 0;
inline constexpr uint32_t error_access_denied = 5;
inline constexpr uint32_t error_invalid_handle = 6;
inline constexpr uint32_t error_not_enough_memory = 8;
inline constexpr uint32_t error_invalid_parameter = 87;
inline constexpr uint32_t error_signal_refused = 156;
inline constexpr uint32_t error_already_exists = 183;
inline constexpr uint32_t error_not_owner = 288;

/// Why the calling thread's last failing call of this layer failed. A successful
/// create_event that opened an existing named event also sets error_already_exists.
uint32_t last_error();

/// Creates an unnamed mutex that no thread owns. The mutex is recursive and owned by
/// the thread whose wait acquired it. Null on failure.
handle create_mutex();
/// Drops one level of the calling thread's ownership; false (error_not_owner) when
/// the calling thread does not own the mutex.
bool release_mutex(handle mutex);

/// Creates an event, or with a name that an existing event has, opens that event
/// (its state and kind unchanged, the flags ignored; last_error() is then
/// error_already_exists). A null or empty name makes an unnamed event. Names are
/// compared exactly. POSIX: they live in one table for the whole process. Windows:
/// they live in the system's object namespace (shared with the other processes of
/// the session; an object of another kind that has the name makes creation fail),
/// and the name is read in the process's ANSI code page, as the narrow Win32
/// functions read names; bytes the code page does not define refuse it. Null on
/// failure.
handle create_event(bool manual_reset, bool initially_set, const char* name);
/// Signals the event. An auto-reset event stays signalled until one wait consumes it.
bool set_event(handle event);
/// Clears the event.
bool reset_event(handle event);

/// Waits until the object is signalled (an event set, a mutex free or owned by the
/// calling thread, a thread ended) and consumes it (an auto-reset event is cleared, a
/// mutex becomes owned). Returns wait_object_0, wait_abandoned_0, wait_timeout or
/// wait_failed.
uint32_t wait_for_single_object(handle object, uint32_t milliseconds);
/// Waits on 1 to maximum_wait_objects objects. Without wait_all: the lowest index
/// whose object is signalled is consumed and reported. With wait_all: the wait is
/// satisfied only when every object is signalled at one moment, and then all of them
/// are consumed together; the same object twice fails (error_invalid_parameter; on
/// Windows the layer itself refuses the same handle twice, the system two handles of
/// one object).
uint32_t wait_for_multiple_objects(uint32_t count, const handle* objects, bool wait_all,
                                   uint32_t milliseconds);
/// Suspends the calling thread; 0 yields the processor, `infinite` never returns.
void sleep(uint32_t milliseconds);

/// The function a new thread runs; its result becomes the thread's exit code.
using thread_entry = uint32_t (*)(void* argument);
/// Creates a thread through the C/C++ run-time's thread creation, running at once.
/// stack_size 0 takes the platform default; other sizes are rounded up to what the
/// platform accepts. Null on failure.
handle create_thread(uint32_t stack_size, thread_entry entry, void* argument);
/// Stops the thread until as many resume_thread calls as suspend_thread calls have
/// been made. When it returns, the thread runs no further code of its own until it
/// is resumed. Returns the previous suspend count, or suspend_failed (the thread has
/// ended, also when it ends while this call waits for it to stop:
/// error_access_denied; the count is at its maximum: error_signal_refused).
/// On POSIX the thread is parked by a real-time signal (SIGRTMIN + 6, handler
/// installed on first use): a thread that blocks that signal stops, and this call
/// returns, only once it unblocks it; it never stops inside this layer's lock. On
/// Windows it stops wherever it is, inside the system or the run-time too, holding
/// what it holds. A thread may suspend itself.
uint32_t suspend_thread(handle thread);
/// Lowers the suspend count by one (not below 0); the thread runs on when it reaches
/// 0. Returns the previous count, or suspend_failed for a thread that has ended.
uint32_t resume_thread(handle thread);
/// The thread's exit code: still_active until the thread has ended (an entry that
/// returns 259 cannot be told from a running thread).
bool get_exit_code_thread(handle thread, uint32_t* exit_code);

/// Closes the handle; the object goes when its last reference does. A named event's
/// name is freed with the event. On Windows, as with CloseHandle, closing a handle
/// that is not open raises an exception while a debugger is attached.
bool close_handle(handle object);

}  // namespace qel::os

#endif
