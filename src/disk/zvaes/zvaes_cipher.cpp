#include "disk/zvaes/zvaes_cipher.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/secure_wipe.h"
#include "disk/constants.h"

namespace qel::disk::zvaes {
namespace {

inline void xor_block(uint8_t* out, const uint8_t* a, const uint8_t* b) noexcept {
  uint64_t x[2], y[2];
  std::memcpy(x, a, 16);
  std::memcpy(y, b, 16);
  x[0] ^= y[0];
  x[1] ^= y[1];
  std::memcpy(out, x, 16);
}

}  // namespace

void zvaes_unit(const block_functions& aes, bool encrypt, const uint8_t* context, const uint8_t iv_block[16],
                uint8_t* data, uint32_t length) noexcept {
  const uint32_t full = length & ~15u;
  uint8_t chain[16];
  std::memcpy(chain, iv_block, 16);
  if (encrypt) {
    for (uint32_t i = 0; i < full; i += 16) {
      xor_block(data + i, data + i, chain);
      aes.encrypt(context, data + i, data + i);
      std::memcpy(chain, data + i, 16);
    }
  } else {
    uint8_t cipher[16];
    for (uint32_t i = 0; i < full; i += 16) {
      std::memcpy(cipher, data + i, 16);
      aes.decrypt(context, data + i, data + i);
      xor_block(data + i, data + i, chain);
      std::memcpy(chain, cipher, 16);
    }
  }
  if (full == length) {
    return;
  }
  // Feedback register for the tail, as two little-endian words: R[0..7] in lo,
  // R[8..15] in hi, so R[15] is the top byte of hi and moving every byte one place
  // towards the end is a 128-bit shift left by 8.
  uint8_t r[16];
  std::memcpy(r, tail_seed, 16);
  for (uint32_t i = full; i < length; ++i) {
    xor_block(r, r, iv_block);
    aes.encrypt(context, r, r);
    uint64_t lo = load_le64(r);
    uint64_t hi = load_le64(r + 8);
    const uint8_t in = data[i];
    const uint8_t out = static_cast<uint8_t>(in ^ (hi >> 56));
    data[i] = out;
    hi = (hi << 8) | (lo >> 56);
    lo = (lo << 8) | (encrypt ? out : in);
    store_le64(r, lo);
    store_le64(r + 8, hi);
  }
  secure_wipe(r, sizeof r);  // keystream
}

}  // namespace qel::disk::zvaes
