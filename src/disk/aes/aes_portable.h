// Portable AES-256 (FIPS 197) in the 32-bit table formulation: four round tables and
// the S-box for the cipher, four for the equivalent inverse cipher (FIPS 197, 5.3.5).
//
// The table lookups are indexed by secret data and therefore open to cache-timing
// observation; the AES-NI implementation is chosen wherever the processor has it.
//
// Key context (512 bytes, caller-owned): the 15 encryption round keys at offset 0 and
// the 15 round keys of the equivalent inverse cipher at offset 256, each round key as
// its 16 bytes in FIPS 197 order (the byte order AESENC and AESDEC take). Bytes 240 to
// 255 and 496 to 511 are not written. Contexts need no particular alignment.
#ifndef QEL_DISK_AES_AES_PORTABLE_H
#define QEL_DISK_AES_AES_PORTABLE_H

#include <cstdint>

namespace qel::disk::aes_portable {

inline constexpr uint32_t context_bytes = 512;
inline constexpr uint32_t decrypt_keys_offset = 256;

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
