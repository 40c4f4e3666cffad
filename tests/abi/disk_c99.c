/* A C99 user of qel/disk_table.h: a driver that receives an operation table and
 * transforms sectors through it, knowing nothing of C++. */
#include <string.h>

#include "qel/disk_table.h"

/* Encrypts two 520-byte sectors numbered 7 and 8 (a tail for every algorithm with a
 * multi-pass, whole blocks for the runs of RC5's 8-byte blocks) and decrypts them
 * again. 0 on success, else the number of the step that went wrong. */
int qel_c_disk_round_trip(const disk_alg_ops* ops);

int qel_c_disk_round_trip(const disk_alg_ops* ops) {
  disk_alg_info info;
  uint8_t key[128];
  uint8_t context[1024];
  uint8_t data[2 * 520], original[2 * 520];
  unsigned i;

  memset(&info, 0, sizeof info);
  ops->get_alg_info(&info);
  if (info.key_context_bytes > sizeof context || info.min_key_bytes > sizeof key || info.name[0] == 0) {
    return 1;
  }
  for (i = 0; i < sizeof key; ++i) {
    key[i] = (uint8_t)(3 * i + 1);
  }
  for (i = 0; i < sizeof data; ++i) {
    original[i] = data[i] = (uint8_t)(i ^ (i >> 8));
  }
  if (ops->set_key(info.min_key_bytes, key, info.key_context_bytes - 1, context) != 0xCC030001u) {
    return 2;
  }
  if (ops->set_key(info.min_key_bytes, key, info.key_context_bytes, context) != 0) {
    return 3;
  }
  if (ops->crypt_sectors_ex(1, context, 7, 520, 2, data, data, 0) != 0 || memcmp(data, original, 8) == 0) {
    return 4;
  }
  if (ops->crypt_sectors(0, context, 7, 520, 2, data) != 0 || memcmp(data, original, sizeof data) != 0) {
    return 5;
  }
  if (ops->crypt_sector_multipass_ex(1, context, 9, 517, data, QEL_DISK_KEEP_VECTOR_STATE) != 0 ||
      ops->crypt_sector_multipass(0, context, 9, 517, data) != 0 ||
      memcmp(data, original, sizeof data) != 0) {
    return 6;
  }
  if (ops->clear_key(context) != 0) {
    return 7;
  }
  for (i = 0; i < info.key_context_bytes; ++i) {
    if (context[i] != 0) {
      return 8;
    }
  }
  return 0;
}
