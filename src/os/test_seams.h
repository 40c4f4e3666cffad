// Hooks through which tests make the OS layer's object creation fail. They exist
// only in the internal library that the tests link (QEL_TEST_SEAMS).
#ifndef QEL_OS_TEST_SEAMS_H
#define QEL_OS_TEST_SEAMS_H

#include <atomic>
#include <cstdint>

// Defined in the tests' library only (QEL_TEST_SEAMS): a use elsewhere does not link.
namespace qel::seams {

enum class os_object { mutex, event, thread };

/// When set and answering a non-zero error, creating an object of that kind fails
/// with that last_error() value.
extern uint32_t (*os_creation_fails)(os_object kind);

/// POSIX layer only: when set, called by every thread after its entry has returned,
/// with suspension already blocked and before the thread is marked as ended;
/// `request` is the word that numbers its suspension requests.
extern void (*os_thread_leaving_entry)(const std::atomic<uint32_t>* request);

}  // namespace qel::seams

#endif
