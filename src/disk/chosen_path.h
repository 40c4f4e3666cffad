// The name of the implementation the catalogue's table of an algorithm runs on.
#ifndef QEL_DISK_CHOSEN_PATH_H
#define QEL_DISK_CHOSEN_PATH_H

#include <cstdint>

namespace qel::disk {

/// "VAES-512", "VAES-256", "AES-NI", "vector permute" or "portable" for AES-256-CBC and ZVAES-256-CBC;
/// "AVX-512 lanes", "AVX2 lanes" or "scalar" for RC5-12 and RC5-18 (runs of sectors; single sectors always
/// take the scalar code); null for an unknown id. The same chooser the table's builder runs answers it, so it
/// names what a table built now runs on.
const char* chosen_path(uint32_t alg_id) noexcept;

}  // namespace qel::disk

#endif
