// Test-only hooks into the disk engine; absent from the shipped library.
#ifndef QEL_DISK_SEAMS_H
#define QEL_DISK_SEAMS_H

#if defined(QEL_TEST_SEAMS)
#include <atomic>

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

#endif
