/* The disk-algorithm records and operation tables as plain C (C99 or later, and
 * C++): what a driver or a pre-boot tool written in C needs to call the sector
 * functions that the catalogue (qel/disk.h) lends. The constructions behind the
 * functions, with a test vector each, are described in qel/disk.h.
 *
 * Table functions never throw and return status codes (0 = success, the codes of
 * qel/error_codes.h: 0xCC030001 context too small, 0xCC030002 key too short,
 * 0xCC030003 reserved_op, 0xCC00000B unit size). They refer to nothing of the
 * catalogue: a copied table stays usable for as long as the library is loaded. They
 * are reentrant; any number of threads may transform with one key context at once.
 */
#ifndef QEL_DISK_TABLE_H
#define QEL_DISK_TABLE_H

#include "qel/platform_abi.h"

#if defined(__cplusplus)
#define QEL_DISK_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#else
/* C99 has no static_assert: an array of negative size stops the build instead. */
#define QEL_DISK_STATIC_ASSERT(condition, name) typedef char qel_disk_assert_##name[(condition) ? 1 : -1]
#endif

/* Disk-algorithm identifiers, as carried by disk_alg_info and the pre-boot images. */
#if defined(__cplusplus)
enum disk_alg_id : uint32_t {
#else
typedef uint32_t disk_alg_id;
enum {
#endif
  DISK_ALG_RC5_12 = 0,
  DISK_ALG_RC5_18 = 1,
  DISK_ALG_ZVAES_256_CBC = 17,
  DISK_ALG_AES_256_CBC = 18
};

/* Bit 0 of a table function's `flags`: the caller has saved XMM0 to XMM7 itself,
 * the function need not. */
#define QEL_DISK_KEEP_VECTOR_STATE 1u

/* UTF-16 code unit of disk_alg_info's name (char16_t in C++). */
#if defined(__cplusplus)
typedef char16_t qel_disk_char16;
#else
typedef uint16_t qel_disk_char16;
#endif

/* Algorithm information record: 340 bytes, little-endian. The same bytes are stored
 * in the algorithm's pre-boot module image. */
typedef struct disk_alg_info {
  uint32_t alg_id;            /* a disk_alg_id */
  qel_disk_char16 name[128];  /* UTF-16LE display name, zero-terminated, zero-filled */
  uint32_t key_bytes;         /* equal to min_key_bytes */
  uint16_t min_key_bytes;     /* shortest key that set_key accepts */
  uint16_t max_key_bytes;     /* longest key the algorithm takes */
  uint16_t block_bytes;       /* cipher block size */
  uint16_t key_context_bytes; /* key context size that set_key requires */
  uint16_t reserved0;         /* 0 */
  uint16_t aux_value;         /* 24 for the AES algorithms, 4 for RC5; the library does not read it */
  uint8_t reserved1[64];      /* zero */
} disk_alg_info;
QEL_DISK_STATIC_ASSERT(sizeof(disk_alg_info) == 340, disk_alg_info_size);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_info, name) == 0x004, name_offset);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_info, key_bytes) == 0x104, key_bytes_offset);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_info, min_key_bytes) == 0x108, min_key_bytes_offset);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_info, max_key_bytes) == 0x10A, max_key_bytes_offset);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_info, block_bytes) == 0x10C, block_bytes_offset);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_info, key_context_bytes) == 0x10E, key_context_bytes_offset);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_info, reserved0) == 0x110, reserved0_offset);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_info, aux_value) == 0x112, aux_value_offset);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_info, reserved1) == 0x114, reserved1_offset);

/* Argument conventions of the table functions: `encrypt` is a boolean of which only
 * the low byte counts; a key context is the caller's buffer, written by set_key and
 * only read by the transforms; units lie back to back, unit k at k * unit size; the
 * transforms work in place and keep lengths. */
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
/* Takes no arguments the function reads. */
typedef uint32_t(QEL_CDECL* disk_reserved_op_fn)(void);

/* Operation table of one disk algorithm: 23 pointer-sized slots; a slot an
 * algorithm does not provide is null. */
typedef struct disk_alg_ops {
  /* [0] Copies the algorithm's 340-byte disk_alg_info into out. */
  disk_get_alg_info_fn get_alg_info;
  /* [1] Builds a key context. 0xCC030001 when context_size is below
   * key_context_bytes, else 0xCC030002 when key_len is below min_key_bytes; the
   * context is untouched on failure. */
  disk_set_key_fn set_key;
  /* [2] Zeroes key_context_bytes bytes of the context; returns 0. */
  disk_clear_key_fn clear_key;
  /* [3] crypt_sector_multipass_ex with flags 0. */
  disk_crypt_sector_multipass_fn crypt_sector_multipass;
  /* [4] crypt_sectors_ex in place (source = destination = data), flags 0. */
  disk_crypt_sectors_fn crypt_sectors;
  /* [5] Copies min(key_len, buffer_size) bytes from key to buffer (overlap-safe);
   * returns 0. */
  disk_copy_key_fn copy_key;
  /* [6] Always null. */
  void* unused6;
  /* [7] Transforms count units with one IV (the caller's bytes, cut or zero-padded).
   * With source != destination the units are copied first. 0xCC00000B when count is
   * not 1 and unit_size is not a multiple of the block size (after the copy). */
  disk_crypt_with_iv_fn crypt_with_iv;
  /* [8] Multi-pass transform of one unit whose IV derives from `sector`; returns 0. */
  disk_crypt_sector_multipass_ex_fn crypt_sector_multipass_ex;
  /* [9] Transforms count sectors, unit k numbered first_sector + k (modulo 2^32);
   * copies source to destination first when they differ; returns 0. */
  disk_crypt_sectors_ex_fn crypt_sectors_ex;
  /* [10] Answers 0xCC030003 and does nothing else (AES-256-CBC only; null
   * elsewhere). A slot kept for the table's layout; there is no reason to call it. */
  disk_reserved_op_fn reserved_op;
  /* [11] to [22] Always null. */
  void* unused[12];
} disk_alg_ops;
QEL_DISK_STATIC_ASSERT(sizeof(disk_alg_ops) == 23 * sizeof(void*), disk_alg_ops_size);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_ops, crypt_with_iv) == 7 * sizeof(void*), crypt_with_iv_slot);
QEL_DISK_STATIC_ASSERT(offsetof(disk_alg_ops, reserved_op) == 10 * sizeof(void*), reserved_op_slot);
QEL_DISK_STATIC_ASSERT(sizeof(void*) != 4 || sizeof(disk_alg_ops) == 92, disk_alg_ops_92_bytes_in_32_bits);

#endif
