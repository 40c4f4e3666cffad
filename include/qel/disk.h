// Disk-sector encryption: the catalogue of algorithms and the operation tables of
// plain functions that the caller copies out and calls directly.
//
// Table functions never throw and return status codes (0 = success, see
// qel/error_codes.h). They refer to nothing of the catalogue: a copied table stays
// usable for as long as the library is loaded. They are reentrant; any number of
// threads may transform with one key context at once.
#ifndef QEL_DISK_H
#define QEL_DISK_H

#include <cstddef>
#include <cstdint>

#include "qel/instance.h"
#include "qel/platform_abi.h"

/// Disk-algorithm identifiers, as carried by disk_alg_info and the pre-boot images.
enum disk_alg_id : uint32_t {
  DISK_ALG_RC5_12 = 0,
  DISK_ALG_RC5_18 = 1,
  DISK_ALG_ZVAES_256_CBC = 17,
  DISK_ALG_AES_256_CBC = 18,
};

/// Algorithm information record: 340 bytes, little-endian. The same bytes are stored
/// in the algorithm's pre-boot module image.
struct disk_alg_info {
  uint32_t alg_id;              ///< a disk_alg_id
  char16_t name[128];           ///< UTF-16LE display name, zero-terminated, zero-filled
  uint32_t key_bytes;           ///< equal to min_key_bytes
  uint16_t min_key_bytes;       ///< shortest key that set_key accepts
  uint16_t max_key_bytes;       ///< longest key the algorithm takes
  uint16_t block_bytes;         ///< cipher block size
  uint16_t key_context_bytes;   ///< key context size that set_key requires
  uint16_t reserved0;           ///< 0
  uint16_t aux_value;           ///< 24 for the AES algorithms, 4 for RC5
  uint8_t reserved1[64];        ///< zero
};
static_assert(sizeof(disk_alg_info) == 340, "disk_alg_info is an external format");
static_assert(offsetof(disk_alg_info, alg_id) == 0x000);
static_assert(offsetof(disk_alg_info, name) == 0x004);
static_assert(offsetof(disk_alg_info, key_bytes) == 0x104);
static_assert(offsetof(disk_alg_info, min_key_bytes) == 0x108);
static_assert(offsetof(disk_alg_info, max_key_bytes) == 0x10A);
static_assert(offsetof(disk_alg_info, block_bytes) == 0x10C);
static_assert(offsetof(disk_alg_info, key_context_bytes) == 0x10E);
static_assert(offsetof(disk_alg_info, reserved0) == 0x110);
static_assert(offsetof(disk_alg_info, aux_value) == 0x112);
static_assert(offsetof(disk_alg_info, reserved1) == 0x114);

namespace qel::disk {
/// Bit 0 of `flags`: the caller has saved XMM0 to XMM7 itself, the function need not.
inline constexpr uint32_t KEEP_VECTOR_STATE = 1u;
}  // namespace qel::disk

// Argument conventions of the table functions: `encrypt` is a boolean of which only
// the low byte counts; a key context is the caller's buffer, written by set_key and
// only read by the transforms; units lie back to back, unit k at k * unit size; the
// transforms work in place and keep lengths.
typedef void(QEL_CDECL* disk_get_alg_info_fn)(disk_alg_info* out);
typedef uint32_t(QEL_CDECL* disk_set_key_fn)(uint32_t key_len, const uint8_t* key, uint32_t context_size,
                                             uint8_t* context);
typedef uint32_t(QEL_CDECL* disk_clear_key_fn)(uint8_t* context);
typedef uint32_t(QEL_CDECL* disk_crypt_sector_multipass_fn)(uint32_t encrypt, const uint8_t* context,
                                                            uint32_t sector, uint32_t length, uint8_t* data);
typedef uint32_t(QEL_CDECL* disk_crypt_sectors_fn)(uint32_t encrypt, const uint8_t* context,
                                                   uint32_t first_sector, uint32_t sector_size,
                                                   uint32_t count, uint8_t* data);
typedef uint32_t(QEL_CDECL* disk_copy_key_fn)(uint32_t key_len, const uint8_t* key, uint32_t buffer_size,
                                              uint8_t* buffer);
typedef uint32_t(QEL_CDECL* disk_crypt_with_iv_fn)(uint32_t encrypt, const uint8_t* context, uint32_t iv_len,
                                                   const uint8_t* iv, uint32_t unit_size, uint32_t count,
                                                   const uint8_t* source, uint8_t* destination,
                                                   uint32_t flags);
typedef uint32_t(QEL_CDECL* disk_crypt_sector_multipass_ex_fn)(uint32_t encrypt, const uint8_t* context,
                                                               uint32_t sector, uint32_t length,
                                                               uint8_t* data, uint32_t flags);
typedef uint32_t(QEL_CDECL* disk_crypt_sectors_ex_fn)(uint32_t encrypt, const uint8_t* context,
                                                      uint32_t first_sector, uint32_t sector_size,
                                                      uint32_t count, const uint8_t* source,
                                                      uint8_t* destination, uint32_t flags);
typedef uint32_t(QEL_CDECL* disk_reserved_op_fn)();

/// Operation table of one disk algorithm: 23 pointer-sized slots; a slot an
/// algorithm does not provide is null.
struct disk_alg_ops {
  /// [0] Copies the algorithm's 340-byte disk_alg_info into out.
  disk_get_alg_info_fn get_alg_info;
  /// [1] Builds a key context. 0xCC030001 when context_size is below
  /// key_context_bytes, else 0xCC030002 when key_len is below min_key_bytes; the
  /// context is untouched on failure.
  disk_set_key_fn set_key;
  /// [2] Zeroes key_context_bytes bytes of the context; returns 0.
  disk_clear_key_fn clear_key;
  /// [3] crypt_sector_multipass_ex with flags 0.
  disk_crypt_sector_multipass_fn crypt_sector_multipass;
  /// [4] crypt_sectors_ex in place (source = destination = data), flags 0.
  disk_crypt_sectors_fn crypt_sectors;
  /// [5] Copies min(key_len, buffer_size) bytes from key to buffer (overlap-safe);
  /// returns 0.
  disk_copy_key_fn copy_key;
  /// [6] Always null.
  void* unused6;
  /// [7] Transforms count units with one IV (the caller's bytes, cut or zero-padded).
  /// With source != destination the units are copied first. 0xCC00000B when count is
  /// not 1 and unit_size is not a multiple of the block size (after the copy).
  disk_crypt_with_iv_fn crypt_with_iv;
  /// [8] Multi-pass transform of one unit whose IV derives from `sector`; returns 0.
  disk_crypt_sector_multipass_ex_fn crypt_sector_multipass_ex;
  /// [9] Transforms count sectors, unit k numbered first_sector + k; copies source
  /// to destination first when they differ; returns 0.
  disk_crypt_sectors_ex_fn crypt_sectors_ex;
  /// [10] Answers 0xCC030003 (AES-256-CBC only; null elsewhere).
  disk_reserved_op_fn reserved_op;
  /// [11] to [22] Always null.
  void* unused[12];
};
static_assert(sizeof(disk_alg_ops) == 23 * sizeof(void*), "disk_alg_ops is 23 pointer slots");
static_assert(offsetof(disk_alg_ops, crypt_with_iv) == 7 * sizeof(void*));
static_assert(offsetof(disk_alg_ops, reserved_op) == 10 * sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(disk_alg_ops) == 92, "92 bytes in a 32-bit library");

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
