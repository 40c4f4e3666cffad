// Portable AES-256 (FIPS 197) in the 32-bit table formulation: four round tables and
// the S-box for the cipher, four for the equivalent inverse cipher (FIPS 197, 5.3.5).
//
// The table lookups are indexed by secret data and therefore open to cache-timing
// observation; the AES-NI implementation is chosen wherever the processor has it.
// The key context is the engine's one layout (disk/aes/key_context.h).
#ifndef QEL_DISK_AES_AES_PORTABLE_H
#define QEL_DISK_AES_AES_PORTABLE_H

#include <cstdint>

#include "disk/aes/key_context.h"

namespace qel::disk::aes_portable {

/// Expands the 32-byte key into both round-key schedules of context.
void expand_key(const uint8_t key[32], uint8_t context[512]) noexcept;

/// E(in): one block through the cipher with the schedule at context offset 0. in and
/// out may be the same block.
void encrypt_block(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) noexcept;

/// D(in): one block through the equivalent inverse cipher with the schedule at context
/// offset 256. in and out may be the same block.
void decrypt_block(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) noexcept;

}  // namespace qel::disk::aes_portable

#endif
