// Hooks through which tests break or observe steps of the core. They exist only in
// the internal library that the tests link (QEL_TEST_SEAMS); the shipped shared
// library has none of them.
#ifndef QEL_CORE_TEST_SEAMS_H
#define QEL_CORE_TEST_SEAMS_H

#include <cstddef>

// Defined in the tests' library only (QEL_TEST_SEAMS): a use elsewhere does not link.
namespace qel::seams {

/// When set and answering true, the buffer's allocation of n bytes fails.
extern bool (*buffer_allocation_fails)(std::size_t n);
/// When set, called with a buffer's storage just before it is freed.
extern void (*buffer_before_free)(const unsigned char* storage, std::size_t capacity);

}  // namespace qel::seams

#endif
