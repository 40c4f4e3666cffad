// The known-answer test the ZVAES-256-CBC builder runs on the table it built.
#ifndef QEL_DISK_ZVAES_ZVAES_SELF_TEST_H
#define QEL_DISK_ZVAES_ZVAES_SELF_TEST_H

#include "qel/disk.h"

namespace qel::disk {

/// Slots 9 (a run of three sectors across the 32-bit wrap, each with a partial last
/// block) and 8 (the multi-pass transform) against known ciphertexts, both ways,
/// through the table's own slots 1 and 2 for the key. Makes every comparison even
/// after a mismatch; true when all matched.
bool zvaes_self_test(const disk_alg_ops& table) noexcept;

}  // namespace qel::disk

#endif
