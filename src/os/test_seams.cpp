/*
 * Defines the creation hook, null until a test sets it.
 */
#include "os/test_seams.h"

#if defined(QEL_TEST_SEAMS)
namespace qel::seams {
uint32_t (*os_creation_fails)(os_object kind) = nullptr;
}  // namespace qel::seams
#endif
