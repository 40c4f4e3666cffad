// SHA-256 (FIPS 180-4), the library's own, independent of the cryptographic
// toolkit: the integrity check must not rely on the code whose file it verifies.
#ifndef QEL_ASSURANCE_SHA256_H
#define QEL_ASSURANCE_SHA256_H

#include <cstddef>
#include <cstdint>

namespace qel {

/// Compresses `blocks` 64-byte blocks of data into the eight hash words.
using sha256_block_fn = void (*)(uint32_t h[8], const uint8_t* data, std::size_t blocks);

/// The portable compression function; runs everywhere.
void sha256_blocks_portable(uint32_t h[8], const uint8_t* data, std::size_t blocks) noexcept;
/// The compression function with the message schedule in AVX2 registers and the
/// rounds on BMI2; only where sha256_avx2_available() answers true.
void sha256_blocks_avx2(uint32_t h[8], const uint8_t* data, std::size_t blocks) noexcept;
/// True when the processor offers AVX2 and BMI2 and the system saves the YMM state
/// (cpu::has, so a test's cpu::clear turns it off).
bool sha256_avx2_available() noexcept;
/// The compression function on the x86 SHA extensions; only where
/// sha256_shani_available() answers true.
void sha256_blocks_shani(uint32_t h[8], const uint8_t* data, std::size_t blocks) noexcept;
/// True when the processor offers the SHA extensions (with SSSE3 and SSE4.1).
bool sha256_shani_available() noexcept;

/// Names of the compression functions, for tests and benchmarks.
enum class sha256_impl { portable, avx2, shani };
/// The compression function that sha256 contexts use on this processor: the SHA
/// extensions, else AVX2 with BMI2, else the portable one.
sha256_impl sha256_selected() noexcept;

/// One SHA-256 computation. Trivially copyable, no heap; 168 bytes. The bytes that
/// wait for a complete block are length % 64 of the first bytes of `block`; the
/// second 64 bytes give the final padding room for two blocks.
class sha256 {
 public:
  static constexpr std::size_t digest_size = 32;
  static constexpr std::size_t block_size = 64;

  /// Starts a computation with the initial hash value of FIPS 180-4, 5.3.3.
  void init() noexcept;
  /// Hashes n more bytes; data may be null when n is 0.
  void update(const uint8_t* data, std::size_t n) noexcept;
  /// Pads (FIPS 180-4, 5.1.1), writes the 32-byte digest to out and wipes the state.
  void final(uint8_t out[digest_size]) noexcept;

  /// Bytes hashed so far, complete blocks and waiting bytes together.
  uint64_t length() const noexcept { return length_; }

 private:
  uint32_t h_[8];
  uint64_t length_;
  uint8_t block_[2 * block_size];
};

static_assert(sizeof(sha256) == 168, "the integrity work area counts on 168 bytes per state");

/// SHA-256 of n bytes at data, in one call.
void sha256_digest(const uint8_t* data, std::size_t n, uint8_t out[sha256::digest_size]) noexcept;

}  // namespace qel

#endif
