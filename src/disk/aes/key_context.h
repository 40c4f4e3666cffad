// The AES-256 key context that every AES implementation of the disk engine builds
// and reads (the portable one, AES-NI, and the ZVAES construction on top of them).
// Its layout is part of the tables' contract: a context set by one implementation
// works with any other, and copy_key and clear_key treat it as plain bytes.
//
// 512 bytes, caller-owned, no particular alignment: the 15 round keys of the cipher
// at offset 0 and the 15 round keys of the equivalent inverse cipher (FIPS 197,
// 5.3.5) at offset 256, each round key as its 16 bytes in FIPS 197 order (the byte
// order AESENC and AESDEC take). Bytes 240 to 255 and 496 to 511 are not written.
#ifndef QEL_DISK_AES_KEY_CONTEXT_H
#define QEL_DISK_AES_KEY_CONTEXT_H

#include <cstddef>
#include <cstdint>

namespace qel::disk::aes_key_context {

inline constexpr uint32_t size = 512;
inline constexpr uint32_t key_bytes = 32;
inline constexpr int rounds = 14;  // Nr for Nk = 8
inline constexpr std::size_t round_key_bytes = 16;
inline constexpr std::size_t encrypt_keys_offset = 0;
inline constexpr std::size_t decrypt_keys_offset = 256;

static_assert(encrypt_keys_offset + (rounds + 1) * round_key_bytes <= decrypt_keys_offset);
static_assert(decrypt_keys_offset + (rounds + 1) * round_key_bytes <= size);

}  // namespace qel::disk::aes_key_context

#endif
