/*
 * Computes HMAC with two SHA-256 states that each absorb a key block first: message bytes go to
 * the inner state, and final() feeds the inner digest to the outer one. After final() the key
 * blocks are gone, so another message needs a new init().
 */
#include "assurance/hmac_sha256.h"

#include <cstring>

#include "core/secure_wipe.h"

namespace qel {

void hmac_sha256::init(const uint8_t* key, std::size_t key_length) noexcept {
  uint8_t hashed_key[sha256::digest_size];
  if (key_length > block_size) {
    sha256_digest(key, key_length, hashed_key);
    key = hashed_key;
    key_length = sizeof hashed_key;
  }
  std::memset(inner_key_block_, 0x36, block_size);
  std::memset(outer_key_block_, 0x5c, block_size);
  // Bytes past the key keep the bare pad value, which equals XOR with zero padding.
  for (std::size_t i = 0; i < key_length; ++i) {
    inner_key_block_[i] ^= key[i];
    outer_key_block_[i] ^= key[i];
  }
  inner_.init();
  inner_.update(inner_key_block_, block_size);
  outer_.init();
  outer_.update(outer_key_block_, block_size);
  secure_wipe(hashed_key, sizeof hashed_key);
}

void hmac_sha256::update(const uint8_t* data, std::size_t n) noexcept {
  if (data != nullptr) {
    inner_.update(data, n);
  }
}

void hmac_sha256::final(uint8_t* out, std::size_t m) noexcept {
  // value || inner digest
  uint8_t both[max_output];
  // The inner digest is needed first, as the outer hash's input, and the second half is also its
  // place in the output.
  inner_.final(both + value_size);
  outer_.update(both + value_size, value_size);
  outer_.final(both);
  std::memcpy(out, both, m < max_output ? m : max_output);
  secure_wipe(both, sizeof both);
  clear();
}

void hmac_sha256::clear() noexcept { secure_wipe(this, sizeof *this); }

}  // namespace qel
