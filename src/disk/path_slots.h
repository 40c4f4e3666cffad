// One path of a disk algorithm on one instruction set: the functions it puts into its
// table's slots. One type for every algorithm family; each (algorithm, instruction
// set) file provides its instances, and the algorithm's chooser (chooser.h) takes the
// first one that this processor runs.
#ifndef QEL_DISK_PATH_SLOTS_H
#define QEL_DISK_PATH_SLOTS_H

#include "qel/disk.h"

namespace qel::disk {

struct path_slots {
  /// What the path runs on, e.g. "vector permute (AVX2), full-width vector state".
  const char* name = nullptr;
  /// Slot 1; null where the table keeps its own key set-up (ZVAES, RC5).
  disk_set_key_fn set_key = nullptr;
  /// Slots 3, 4 and 7 to 9.
  disk_crypt_sector_multipass_fn crypt_sector_multipass = nullptr;
  disk_crypt_sectors_fn crypt_sectors = nullptr;
  disk_crypt_with_iv_fn crypt_with_iv = nullptr;
  disk_crypt_sector_multipass_ex_fn crypt_sector_multipass_ex = nullptr;
  disk_crypt_sectors_ex_fn crypt_sectors_ex = nullptr;
  /// The path's known-answer test, run before a table takes it; null where the table
  /// tests itself once built (ZVAES) or runs none (RC5).
  bool (*self_test)() = nullptr;
  /// With KEEP_VECTOR_STATE clear, slots 3, 4 and 7 to 9 give back every vector
  /// register at full width (YMM/ZMM and the mask registers), not only XMM0 to XMM7.
  bool keeps_full_width = false;
};

/// Puts the path's transforms into slots 3, 4 and 7 to 9, and its key set-up into
/// slot 1 where it has one.
inline void put_path(const path_slots& path, disk_alg_ops& entry) noexcept {
  if (path.set_key != nullptr) {
    entry.set_key = path.set_key;
  }
  entry.crypt_sector_multipass = path.crypt_sector_multipass;
  entry.crypt_sectors = path.crypt_sectors;
  entry.crypt_with_iv = path.crypt_with_iv;
  entry.crypt_sector_multipass_ex = path.crypt_sector_multipass_ex;
  entry.crypt_sectors_ex = path.crypt_sectors_ex;
}

}  // namespace qel::disk

#endif
