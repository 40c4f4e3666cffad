// The ZVAES-256-CBC sector construction: AES-256 (FIPS 197) in CBC mode (SP 800-38A,
// 6.2) chained straight from the unit's IV block, which is not encrypted first, and a
// byte-wise feedback register started from tail_seed for a partial last block.
#ifndef QEL_DISK_ZVAES_ZVAES_CIPHER_H
#define QEL_DISK_ZVAES_ZVAES_CIPHER_H

#include <cstdint>

#include "disk/aes/key_context.h"

namespace qel::disk::zvaes {

inline constexpr uint32_t key_context_bytes = aes_key_context::size;

/// The AES-256 block functions the construction computes with, chosen by the
/// table builder (always the portable implementation, on every processor).
struct block_functions {
  void (*expand_key)(const uint8_t key[32], uint8_t context[512]) noexcept;
  void (*encrypt)(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) noexcept;
  void (*decrypt)(const uint8_t* context, const uint8_t in[16], uint8_t out[16]) noexcept;
};

/// One unit of `length` bytes in place: CBC over its whole blocks with iv_block as
/// the first chaining value, then, for each remaining byte, R = E(R xor iv_block)
/// with R starting at tail_seed; the byte is masked with R[15] and the ciphertext
/// byte is shifted into R at its front.
void zvaes_unit(const block_functions& aes, bool encrypt, const uint8_t* context, const uint8_t iv_block[16],
                uint8_t* data, uint32_t length) noexcept;

}  // namespace qel::disk::zvaes

#endif
