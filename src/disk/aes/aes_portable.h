// Portable AES-256 (FIPS 197), bitsliced: the state of up to four blocks is held as
// eight 64-bit words, word j holding bit j of every byte, and SubBytes is a Boolean
// circuit (Boyar and Peralta's 113-gate S-box). No memory access and no branch
// depends on the key or the data, so the code is not open to cache-timing
// observation; it runs on every processor the engine targets. Single-block calls
// leave the other lanes idle; the block-run functions fill them.
//
// The key context is the engine's one layout (disk/aes/key_context.h); decryption is
// the equivalent inverse cipher (FIPS 197, 5.3.5) on the round keys at offset 256.
#ifndef QEL_DISK_AES_AES_PORTABLE_H
#define QEL_DISK_AES_AES_PORTABLE_H

#include <cstddef>
#include <cstdint>

#include "disk/aes/key_context.h"

namespace qel::disk::aes_portable {

/// Blocks one bitsliced pass transforms at once.
inline constexpr std::size_t lanes = 4;

/// One schedule of the context in bitsliced form, every lane holding the same round
/// keys. Key material: the caller wipes it (clear_schedule) when done.
struct bitsliced_schedule {
  uint64_t round[aes_key_context::rounds + 1][8];
};

/// Expands the 32-byte key into both round-key schedules of context.
void expand_key(const uint8_t key[32], uint8_t context[512]) noexcept;

/// The cipher's (offset 0) or the equivalent inverse cipher's (offset 256) schedule.
void load_encrypt_schedule(const uint8_t* context, bitsliced_schedule& schedule) noexcept;
void load_decrypt_schedule(const uint8_t* context, bitsliced_schedule& schedule) noexcept;
void clear_schedule(bitsliced_schedule& schedule) noexcept;

/// E or D of n consecutive 16-byte blocks (any n; lanes at a time). in and out may be
/// the same buffer.
void encrypt_blocks(const bitsliced_schedule& schedule, const uint8_t* in, uint8_t* out,
                    std::size_t n) noexcept;
void decrypt_blocks(const bitsliced_schedule& schedule, const uint8_t* in, uint8_t* out,
                    std::size_t n) noexcept;

/// E(in): one block through the cipher with the schedule at context offset 0. in and
/// out may be the same block.
void encrypt_block(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) noexcept;

/// D(in): one block through the equivalent inverse cipher with the schedule at context
/// offset 256. in and out may be the same block.
void decrypt_block(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) noexcept;

}  // namespace qel::disk::aes_portable

#endif
