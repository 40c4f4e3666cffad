/*
 * Computes SHA-256 piece by piece: init loads the starting hash, update takes input of any length,
 * and final pads, writes the digest and wipes the context. Between updates h_ covers the complete
 * blocks, the start of block_ holds the incomplete rest, and length_ tells how long that rest is.
 * Compression goes through a function pointer picked from the processor's features. After final,
 * init must run before the context is used again.
 */
#include "assurance/sha256.h"
#include "assurance/sha256_constants.h"
#include "assurance/sha256_round.h"

#include <bit>
#include <cstring>

#include "core/byte_order.h"
#include "core/cpu_features.h"
#include "core/secure_wipe.h"

namespace qel {
namespace {

constexpr const auto& k = sha256_round_constants;

// FIPS 180-4, 5.3.3.
constexpr uint32_t initial_hash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Asked per update: the features were probed once, so the choice is a few loads.
sha256_block_fn blocks_fn() noexcept {
  if (sha256_shani_available()) {
    return sha256_blocks_shani;
  }
  return sha256_avx2_available() ? sha256_blocks_avx2 : sha256_blocks_portable;
}

}  // namespace

bool sha256_avx2_available() noexcept { return cpu::has(cpu::feature::avx2) && cpu::has(cpu::feature::bmi2); }

bool sha256_shani_available() noexcept {
  // The block function also uses the SSSE3 byte shuffle and the SSE4.1 blend, so the SHA feature
  // alone is not enough.
  return cpu::has(cpu::feature::sha) && cpu::has(cpu::feature::ssse3) && cpu::has(cpu::feature::sse41);
}

namespace {
// FIPS 180-4, 6.2.2 step 1 for t >= 16, on a ring of 16 words.
inline uint32_t schedule(uint32_t w[16], int t) {
  const uint32_t w15 = w[(t - 15) & 15];
  const uint32_t w2 = w[(t - 2) & 15];
  const uint32_t s0 = std::rotr(w15, 7) ^ std::rotr(w15, 18) ^ (w15 >> 3);
  const uint32_t s1 = std::rotr(w2, 17) ^ std::rotr(w2, 19) ^ (w2 >> 10);
  // Slot t & 15 still holds W[t-16], the remaining term of the sum, and becomes W[t]. For t = 16,
  // slot 0 turns from W[0] into W[16]. This works only while t rises one at a time.
  return w[t & 15] += s0 + w[(t - 7) & 15] + s1;
}
}  // namespace

void sha256_blocks_portable(uint32_t h[8], const uint8_t* data, std::size_t blocks) noexcept {
  uint32_t w[16];
  while (blocks-- > 0) {
    for (int t = 0; t < 16; ++t) {
      w[t] = load_be32(data + 4 * t);
    }
    sha256_rounds(h, [&w](int t) { return k[t] + (t < 16 ? w[t] : schedule(w, t)); });
    data += 64;
  }
  // The schedule words derive from the message, so they are wiped too.
  secure_wipe(w, sizeof w);
}

sha256_impl sha256_selected() noexcept {
  // Asks blocks_fn itself, so the answer matches what update and final run.
  const sha256_block_fn selected = blocks_fn();
  return selected == sha256_blocks_shani  ? sha256_impl::shani
         : selected == sha256_blocks_avx2 ? sha256_impl::avx2
                                          : sha256_impl::portable;
}

void sha256::init() noexcept {
  std::memcpy(h_, initial_hash, sizeof h_);
  length_ = 0;
  std::memset(block_, 0, sizeof block_);
}

void sha256::update(const uint8_t* data, std::size_t n) noexcept {
  if (n == 0) {
    return;
  }
  const sha256_block_fn compress = blocks_fn();
  // Read before length_ grows, because it marks where block_ is free. With 10 bytes waiting, an
  // update of 70 copies 54, compresses that block and keeps the last 16.
  std::size_t waiting = static_cast<std::size_t>(length_ % block_size);
  length_ += n;
  if (waiting != 0) {
    const std::size_t take = n < block_size - waiting ? n : block_size - waiting;
    std::memcpy(block_ + waiting, data, take);
    data += take;
    n -= take;
    waiting += take;
    if (waiting < block_size) {
      return;
    }
    compress(h_, block_, 1);
  }
  const std::size_t whole = n / block_size;
  if (whole > 0) {
    compress(h_, data, whole);
    data += whole * block_size;
    n -= whole * block_size;
  }
  if (n > 0) {
    std::memcpy(block_, data, n);
  }
}

void sha256::final(uint8_t out[digest_size]) noexcept {
  const std::size_t waiting = static_cast<std::size_t>(length_ % block_size);
  // 0x80, zeros, then the 64-bit big-endian bit length: one block when at least
  // 9 bytes are free after the data, else two.
  const std::size_t padded = waiting + 9 <= block_size ? block_size : 2 * block_size;
  // At most 63 bytes wait here, so this byte fits. With 55 waiting the padding ends at 64; with 56
  // it ends at 128.
  block_[waiting] = 0x80;
  std::memset(block_ + waiting + 1, 0, padded - waiting - 1);
  const uint64_t bits = length_ * 8;
  store_be64(block_ + padded - 8, bits);
  blocks_fn()(h_, block_, padded / block_size);
  for (int i = 0; i < 8; ++i) {
    store_be32(out + 4 * i, h_[i]);
  }
  secure_wipe(this, sizeof *this);
}

void sha256_digest(const uint8_t* data, std::size_t n, uint8_t out[sha256::digest_size]) noexcept {
  sha256 s;
  s.init();
  s.update(data, n);
  s.final(out);
}

}  // namespace qel
