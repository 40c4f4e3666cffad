// Disk encryption as the disk software does it: copy a table out of the catalogue and
// call its plain functions on sectors.
#include <cstdio>
#include <cstring>

#include "demo.h"
#include "qel/disk.h"
#include "qel/qel.hpp"

void demo_disk(QELi_factory* root) {
  auto catalogue = qel::create<QELi_crypto_disk_algs>(root, qel::names::crypto_disk_algs);
  if (!catalogue || catalogue->init_algorithms() == 0) {
    std::printf("%-22s%s\n", "disk:", "no disk algorithms");
    return;
  }
  for (uint32_t index = 0;; ++index) {
    disk_alg_ops ops;
    if (catalogue->get_algorithm(index, &ops) == 0) {
      break;
    }
    if (ops.get_alg_info == nullptr) {
      continue;
    }
    disk_alg_info info;
    ops.get_alg_info(&info);
    char name[128] = {};
    for (int i = 0; i < 127 && info.name[i] != 0; ++i) {
      name[i] = static_cast<char>(info.name[i]);
    }
    std::printf("%-22s%u: %s (id %u, boot module %u bytes)\n", "disk algorithm:", index, name, info.alg_id,
                catalogue->get_boot_module(static_cast<disk_alg_id>(info.alg_id), nullptr, 0));
  }

  disk_alg_ops aes;
  catalogue->get_algorithm(0, &aes);
  // SP 800-38A, Appendix F: the AES-256 key and the first 36 plaintext bytes.
  const uint8_t key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                           0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                           0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
  uint8_t sector[36] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11,
                        0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c,
                        0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51, 0x30, 0xc8, 0x1c, 0x46};
  alignas(16) uint8_t context[512];
  if (aes.set_key(sizeof key, key, sizeof context, context) != 0) {
    return;
  }
  print_hex("sector 1 plaintext:", sector, sizeof sector);
  aes.crypt_sectors(1, context, 1, sizeof sector, 1, sector);
  print_hex("sectors, sector 1:", sector, sizeof sector);
  aes.crypt_sectors(0, context, 1, sizeof sector, 1, sector);
  aes.crypt_sector_multipass(1, context, 1, sizeof sector, sector);
  print_hex("multipass sector 1:", sector, sizeof sector);
  aes.crypt_sector_multipass(0, context, 1, sizeof sector, sector);
  print_hex("decrypted again:", sector, sizeof sector);
  std::printf("%-22s0x%08X\n", "reserved_op:", aes.reserved_op());
  aes.clear_key(context);

  // The further algorithms through the same table shape: ZVAES-256-CBC on the same
  // key and the first 32 bytes, then RC5-18 under a 16-byte key with a 7-byte unit
  // that only the feedback register touches.
  disk_alg_ops zvaes, rc5;
  if (catalogue->get_algorithm(3, &zvaes) == 0 || catalogue->get_algorithm(2, &rc5) == 0) {
    return;
  }
  zvaes.set_key(sizeof key, key, sizeof context, context);
  zvaes.crypt_sectors(1, context, 1, 32, 1, sector);
  print_hex("ZVAES sectors, 1:", sector, 32);
  zvaes.crypt_sectors(0, context, 1, 32, 1, sector);
  zvaes.clear_key(context);
  rc5.set_key(16, key, sizeof context, context);
  const uint8_t iv[4] = {0x2A, 0, 0, 0};
  uint8_t unit[7];
  rc5.crypt_with_iv(1, context, sizeof iv, iv, sizeof unit, 1, sector, unit, 0);
  print_hex("RC5-18 7-byte unit:", unit, sizeof unit);
  rc5.crypt_with_iv(0, context, sizeof iv, iv, sizeof unit, 1, unit, unit, 0);
  std::printf("%-22s%s\n",
              "RC5-18 decrypted:", std::memcmp(unit, sector, sizeof unit) == 0 ? "equal" : "DIFFERENT");
  rc5.clear_key(context);

  // The first bytes of a pre-boot module: the MZ header, then (after its header
  // paragraphs) the module header with its name.
  uint8_t module[512];
  const uint32_t size = catalogue->get_boot_module(DISK_ALG_RC5_18, module, sizeof module);
  const uint32_t load = 16u * (module[8] | module[9] << 8);
  std::printf("%-22s%u bytes, \"%c%c\", module \"%s\" \"%s\"\n", "RC5-18 boot module:", size, module[0],
              module[1], reinterpret_cast<const char*>(module + load),
              reinterpret_cast<const char*>(module + load + 0x12));
}
