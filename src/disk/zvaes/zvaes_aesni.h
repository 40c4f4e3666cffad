// ZVAES-256-CBC on the AES instructions: the transforms of slots 3, 4 and 7 to 9,
// reading the key context that the portable key set-up builds (the engine's one
// layout, disk/aes/key_context.h), with bytes identical to the portable transforms.
#ifndef QEL_DISK_ZVAES_ZVAES_AESNI_H
#define QEL_DISK_ZVAES_ZVAES_AESNI_H

#include "disk/chooser.h"
#include "disk/path_slots.h"
#include "qel/disk.h"

namespace qel::disk {

/// The AES-instruction transforms for this processor (entry thunks that keep XMM0 to
/// XMM7, or every vector register at full width where it has AVX, unless the caller
/// passed KEEP_VECTOR_STATE), or null where this build has none. Only to be called
/// when cpu::has(cpu::feature::aes) answers true.
const path_slots* zvaes_aesni() noexcept;

/// The 256-bit VAES transforms behind full-width vector-state entries
/// (zvaes_vaes.cpp), or null where the processor or the build lacks them.
const path_slots* zvaes_vaes() noexcept;

/// The 512-bit VAES transforms (zvaes_vaes512.cpp), or null where the
/// processor or the build lacks them (see vaes512_preferred for when to take them).
const path_slots* zvaes_vaes512() noexcept;

/// The vector-permute transforms (constant time, SSSE3 or AVX2; zvaes_vperm.cpp)
/// for a processor without the AES instructions, behind the same vector-state entries
/// as the AES-instruction ones; null where the processor or the build lacks them.
const path_slots* zvaes_vperm() noexcept;

/// The transforms the table is built on: the first of 512-bit VAES (where
/// preferred), 256-bit VAES, AES-NI, the vector permutes (without the AES
/// instructions) that this processor runs, else the portable ones, and its name.
choice<path_slots> choose_zvaes_256_cbc() noexcept;

}  // namespace qel::disk

#endif
