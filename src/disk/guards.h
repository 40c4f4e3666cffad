// The restricted catalogue's guards: slots 1 to 5 of its AES-256-CBC table, which
// refuse while the module is in the error state and otherwise forward to the table
// as the builder made it.
#ifndef QEL_DISK_GUARDS_H
#define QEL_DISK_GUARDS_H

#include <cstdint>

#include "qel/disk.h"
#include "qel/error_codes.h"

namespace qel::disk {

/// The process-wide copy of the AES-256-CBC table from before its slots 1 to 5 were
/// replaced by guards; all null until a restricted catalogue loads. Every restricted
/// load stores it again; the guards read it without a lock.
class guarded_target_table {
 public:
  void store(const disk_alg_ops& table) noexcept;
  disk_alg_ops load() const noexcept;
};
extern guarded_target_table guarded_targets;

/// Puts the five guards into slots 1 to 5 of entry.
void install_guards(disk_alg_ops& entry) noexcept;

/// The guards: 0xCC000009 in the error state, 0xCC000007 when the target slot is
/// null, else the target's result. They never throw.
uint32_t QEL_CDECL guarded_set_key(uint32_t key_len, const uint8_t* key, uint32_t context_size,
                                   uint8_t* context);
uint32_t QEL_CDECL guarded_clear_key(uint8_t* context);
uint32_t QEL_CDECL guarded_crypt_sector_multipass(uint32_t encrypt, const uint8_t* context, uint32_t sector,
                                                  uint32_t length, uint8_t* data);
uint32_t QEL_CDECL guarded_crypt_sectors(uint32_t encrypt, const uint8_t* context, uint32_t first_sector,
                                         uint32_t sector_size, uint32_t count, uint8_t* data);
uint32_t QEL_CDECL guarded_copy_key(uint32_t key_len, const uint8_t* key, uint32_t buffer_size,
                                    uint8_t* buffer);

}  // namespace qel::disk

#endif
