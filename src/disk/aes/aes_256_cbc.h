// The two implementations of the AES-256-CBC sector cipher and what they share.
//
// Construction of one unit (aes_cbc_unit): V = E(IV block); CBC over the whole blocks
// with V as the initial chaining value; CFB-8 (SP 800-38A, 6.3, segment size 8) over a
// partial last block, its shift register starting at the last ciphertext block (at V
// for a unit shorter than a block). Both implementations produce identical bytes and
// identical key contexts.
#ifndef QEL_DISK_AES_AES_256_CBC_H
#define QEL_DISK_AES_AES_256_CBC_H

#include <cstddef>
#include <cstdint>

#include "disk/chooser.h"
#include "disk/path_slots.h"
#include "qel/disk.h"
#include "qel/error_codes.h"

namespace qel::disk {

/// The portable, constant-time (bitsliced) implementation; runs everywhere and is
/// the reference of the others.
extern const path_slots aes_256_cbc_portable;
/// The AES-NI implementation (one block per XMM register), or null where this build
/// has none. Only to be called when cpu::has(cpu::feature::aes) answers true.
const path_slots* aes_256_cbc_aesni() noexcept;
/// The 256-bit VAES implementation (aes_256_cbc_vaes.cpp) with the AES-NI key set-up,
/// or null where the processor or the build lacks it.
const path_slots* aes_256_cbc_vaes256_impl() noexcept;
/// The same on 512-bit VAES (aes_256_cbc_vaes512.cpp); null also where
/// vaes512_preferred() answers false.
const path_slots* aes_256_cbc_vaes512_impl() noexcept;
/// The self test of a path on the AES-NI key set-up: the AES-NI known-answer test,
/// then a run of 17 units (every register and an odd one left over, CBC blocks and
/// CFB-8 tails) through `sectors_ex` and the AES-NI transforms, both directions,
/// which must agree byte for byte (the path shares no block routine with the
/// AES-NI code that engine_self_test drives).
bool agrees_with_aesni(disk_crypt_sectors_ex_fn sectors_ex) noexcept;
/// The vector-permute implementation (constant time, SSSE3 or AVX2) for this
/// processor, or null where it or this build lacks it. For processors without the
/// AES instructions.
const path_slots* aes_256_cbc_vperm() noexcept;

/// The implementation a table is built on: the first of 512-bit VAES (where
/// preferred), 256-bit VAES, AES-NI, the vector permutes (without the AES
/// instructions), the portable code that this processor runs, and its name.
choice<path_slots> choose_aes_256_cbc() noexcept;

/// The block-level routines that engine_self_test drives. `chain` and `shift` are
/// the 16-byte CBC chaining value and CFB-8 register, updated by each call.
struct aes_self_test_routines {
  void (*expand_key)(const uint8_t key[32], uint8_t* context);
  void (*encrypt_block)(const uint8_t* context, const uint8_t in[16], uint8_t out[16]);
  void (*decrypt_block)(const uint8_t* context, const uint8_t in[16], uint8_t out[16]);
  void (*cbc_encrypt)(const uint8_t* context, uint8_t chain[16], uint8_t* data, std::size_t blocks);
  void (*cbc_decrypt)(const uint8_t* context, uint8_t chain[16], uint8_t* data, std::size_t blocks);
  void (*cfb8_encrypt)(const uint8_t* context, uint8_t shift[16], uint8_t* data, std::size_t n);
  void (*cfb8_decrypt)(const uint8_t* context, uint8_t shift[16], uint8_t* data, std::size_t n);
};

/// Known-answer test of one implementation with the SP 800-38A, Appendix F AES-256
/// vectors: ECB (F.1.5) both ways, CBC (F.2.5) one block per call both ways, CFB-8
/// (F.3.11) over 18 bytes both ways. Makes every comparison even after a mismatch.
bool engine_self_test(const aes_self_test_routines& routines) noexcept;

/// Slot 0 of the AES-256-CBC table.
void QEL_CDECL aes_256_cbc_get_alg_info(disk_alg_info* out);
/// Slot 2: zeroes the 512-byte context; returns 0.
uint32_t QEL_CDECL aes_256_cbc_clear_key(uint8_t* context);
/// Slot 10: answers 0xCC030003.
uint32_t QEL_CDECL aes_256_cbc_reserved_op();

/// Builds a table on the given implementation after its self test; false (only
/// slots 0 and 2 set) when the test failed.
bool build_aes_256_cbc_on(const path_slots& impl, disk_alg_ops& entry);

}  // namespace qel::disk

#endif
