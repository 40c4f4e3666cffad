// Disk-sector encryption: the catalogue of algorithms and the operation tables of
// plain functions that the caller copies out and calls directly (the tables and
// records themselves, usable from C, are in qel/disk_table.h).
//
// Table functions never throw and return status codes (0 = success, see
// qel/error_codes.h). They refer to nothing of the catalogue: a copied table stays
// usable for as long as the library is loaded. They are reentrant; any number of
// threads may transform with one key context at once.
//
// THE SECTOR CONSTRUCTIONS
// E is the block cipher under the context's key, (+) exclusive or; integers are
// little-endian. Every transform works on one unit (a sector) in place and keeps
// its length; units are independent of each other.
//
// AES-256-CBC (id 18). The IV block of a unit comes from its sector number s:
//   crypt_sectors, crypt_sectors_ex:        s as 4 bytes, four times
//   crypt_sector_multipass(_ex):            s as 4 bytes, then 12 zero bytes
//   crypt_with_iv:                          the caller's first min(iv_len, 16) bytes,
//                                           zero-padded (all zero for a null iv)
// The unit: V = E(IV block); CBC encryption of the whole 16-byte blocks with V as the
// initial chaining value; a tail of 1 to 15 bytes after them is CFB-8 (SP 800-38A,
// 6.3) whose register starts at the last ciphertext block (at V when the unit is
// shorter than a block). Any unit size works.
//
// ZVAES-256-CBC (id 17). IV block: the sector number as 4 bytes four times (runs and
// multi-pass); for crypt_with_iv the first 4 bytes of iv four times (zero when
// iv_len < 4). The unit: CBC with the IV block itself as the chaining value (not
// encrypted first); a tail goes byte by byte through a feedback register R that
// starts at a fixed 16-byte constant: R = E(R (+) IV block), output byte = input
// byte (+) R[15], then R moves one byte towards its end and takes the ciphertext byte
// at R[0]. Always the portable AES. Any unit size works.
//
// RC5-12, RC5-18 (ids 0, 1). RC5-32 rounds (12 or 18) over 8-byte blocks; the
// subkeys are the key itself, zero-padded to 128 bytes (no key expansion), and each
// block of a unit starts 6 words further on (RC5-18) or back (RC5-12) in that key.
// Blocks are chained from the words (s, s (+) a fixed mask). crypt_sectors(_ex)
// transforms whole blocks only: the last (sector size mod 8) bytes of every sector
// stay as they are, so use sector sizes that are multiples of 8. The multi-pass
// transform and crypt_with_iv (sector number v = the first min(iv_len, 4) bytes of
// iv) take a tail through a feedback register like ZVAES-256-CBC's, 8 bytes wide.
//
// Multi-pass. AES-256-CBC makes three passes of its unit transform, the others
// five; before every pass after the first the unit's byte order is reversed. From
// the second pass on every output byte depends on every input byte of the unit, so
// one changed byte changes the whole unit, at three or five times the work of one
// pass: the choice for small units whose every byte matters (volume headers, key
// blocks), while runs of sectors use the one-pass run transform.
//
// Sector numbers are 32-bit: a volume holds at most 2^32 sectors (2 TiB with
// 512-byte sectors, 16 TiB with 4096-byte ones); sector k + 2^32 would reuse the IV
// of sector k. crypt_sectors(_ex) numbers unit k first_sector + k modulo 2^32.
//
// aux_value (disk_alg_info) is a fixed number of each record (24 for the AES
// algorithms, 4 for RC5) kept for software outside the library; the library never
// reads it. reserved_op (slot 10, AES-256-CBC only) answers 0xCC030003 and does
// nothing else.
//
// Test vectors, encrypting with sector (first_sector) 1 and count 1: K is the
// AES-256 key of SP 800-38A, F.2.5 (for RC5 its first 16 bytes), the data the first
// bytes of its plaintext 6bc1bee2 2e409f96 e93d7e11 7393172a ae2d8a57 1e03ac9c
// 9eb76fac 45af8e51 30c81c46 ..., and for crypt_with_iv the IV its plaintext bytes
// 48 to 63 (f69f2445 df4f9b17 ad2b417b e66c3710).
//   AES-256-CBC, 36 bytes (two blocks and a 4-byte CFB-8 tail):
//     crypt_sectors           f7661dde 2d816839 8ad98e7c 3015b6e4 459a50c8 2b9371a1
//                             40968e5d 2df0393d 2fbe813d
//     crypt_sector_multipass  e2d5030d a259ec13 032c60e6 7ff9738e 27ab8dfd 70a5e1e5
//                             7f6229dc 7dc73bb9 8be582d3
//     crypt_with_iv           12144974 5c3fd46f 3799c8df ba6115ed 234da8fc 515c6b9e
//                             e391ae49 33eb5c53 fef4758e
//   ZVAES-256-CBC, 36 bytes:
//     crypt_sectors           1c9514a2 c4d0e75f 429093d4 296c9680 02c9ddb3 f8e632bd
//                             cc97aa1b 50837d3b 5f83d2d5
//     crypt_sector_multipass  a301fcb4 ea2f0f20 20afbe17 5ab24f00 0afe3040 6b1b71a3
//                             91accae5 24c3de25 850c7d5a
//   RC5-12, 20 bytes (two blocks and a 4-byte tail):
//     crypt_sectors           e1a96214 a8c9848e 33364305 9e1180cb ae2d8a57 (tail as it was)
//     crypt_sector_multipass  fff3c833 ace804fb 369c867b 119d2bc4 b50a07fc
//   RC5-18, 20 bytes:
//     crypt_sectors           7db00ba6 b23f2409 19f3bc70 11474993 ae2d8a57 (tail as it was)
//     crypt_sector_multipass  100f53f5 d21d190a 2f136a00 63bc6de2 cf94743e
// Decrypting with the same arguments gives the data back.
#ifndef QEL_DISK_H
#define QEL_DISK_H

#include <cstddef>
#include <cstdint>

#include "qel/disk_table.h"
#include "qel/instance.h"
#include "qel/platform_abi.h"

namespace qel::disk {
/// Bit 0 of `flags`: the caller has saved XMM0 to XMM7 itself, the function need not.
inline constexpr uint32_t KEEP_VECTOR_STATE = QEL_DISK_KEEP_VECTOR_STATE;
}  // namespace qel::disk

/// The disk-algorithm catalogue: index 0 AES-256-CBC, 1 RC5-12, 2 RC5-18,
/// 3 ZVAES-256-CBC. Call init_algorithms once before sharing it between threads.
class QEL_VISIBLE QELi_crypto_disk_algs : public QELi_instance {
 public:
  /// Loads the catalogue on first use (never retried); 1 when it holds at least one
  /// table, else 0.
  virtual uint32_t init_algorithms() = 0;
  /// Copies table `index` into *out and returns 1; 0 (out untouched) when there is
  /// no such table or out is null.
  virtual uint32_t get_algorithm(uint32_t index, disk_alg_ops* out) = 0;
  /// Size of the algorithm's pre-boot module image, 0 when there is none. When buffer
  /// is not null also copies the first min(capacity, size) bytes of the image there.
  virtual uint32_t get_boot_module(disk_alg_id alg_id, uint8_t* buffer, uint32_t capacity) = 0;
};

#endif
