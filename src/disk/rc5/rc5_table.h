// The choosers of the RC5-12 and RC5-18 tables: the AVX-512 lanes, the AVX2 lanes or
// the scalar code (rc5_lanes.h, rc5_cipher.h) for runs of sectors.
#ifndef QEL_DISK_RC5_RC5_TABLE_H
#define QEL_DISK_RC5_RC5_TABLE_H

#include "disk/chooser.h"
#include "disk/path_slots.h"

namespace qel::disk {

/// The path a table is built on: the widest lanes this processor runs, else the
/// scalar code, and its name.
choice<path_slots> choose_rc5_12() noexcept;
choice<path_slots> choose_rc5_18() noexcept;

}  // namespace qel::disk

#endif
