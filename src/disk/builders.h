// The builders that fill one operation table each.
#ifndef QEL_DISK_BUILDERS_H
#define QEL_DISK_BUILDERS_H

#include "qel/disk.h"

namespace qel::disk {

/// AES-256-CBC: chooses the AES-NI or the portable implementation, runs its
/// known-answer test, fills the table; false (the table partly empty) when the test
/// failed.
bool build_aes_256_cbc(disk_alg_ops& entry);
/// ZVAES-256-CBC: chooses its path, runs its known-answer test on the table it
/// built; false (only slots 0 and 2 set) when the test failed.
bool build_zvaes_256_cbc(disk_alg_ops& entry);
/// RC5-12 and RC5-18; they run no self test and cannot fail.
bool build_rc5_12(disk_alg_ops& entry);
bool build_rc5_18(disk_alg_ops& entry);

}  // namespace qel::disk

#endif
