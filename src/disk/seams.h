// Test-only hooks into the disk engine; absent from the shipped library.
#ifndef QEL_DISK_SEAMS_H
#define QEL_DISK_SEAMS_H

#include <atomic>

// Defined in the tests' library only (QEL_TEST_SEAMS): a use elsewhere does not link.

namespace qel::disk::seams {

/// The AES-256-CBC self test reports failure after making all its comparisons.
extern std::atomic<bool> fail_aes_self_test;
/// Number of AES-256-CBC self-test runs so far.
extern std::atomic<int> aes_self_test_runs;
/// The same for the ZVAES-256-CBC self test.
extern std::atomic<bool> fail_zvaes_self_test;
extern std::atomic<int> zvaes_self_test_runs;

}  // namespace qel::disk::seams

#endif
