// AES-256-CBC sector transforms on the portable AES: unit by unit, block by block.
#include <cstring>

#include "core/secure_wipe.h"
#include "disk/aes/aes_256_cbc.h"
#include "disk/aes/aes_portable.h"
#include "disk/aes/key_context.h"
#include "disk/sector_units.h"

namespace qel::disk {
namespace {

namespace aes = aes_portable;

inline void xor_block(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) {
    dst[i] = a[i] ^ b[i];
  }
}

void cbc_encrypt(const uint8_t* context, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  for (std::size_t i = 0; i < blocks; ++i, data += 16) {
    xor_block(data, data, chain);
    aes::encrypt_block(context, data, data);
    std::memcpy(chain, data, 16);
  }
}

void cbc_decrypt(const uint8_t* context, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  uint8_t ciphertext[16];
  for (std::size_t i = 0; i < blocks; ++i, data += 16) {
    std::memcpy(ciphertext, data, 16);
    aes::decrypt_block(context, data, data);
    xor_block(data, data, chain);
    std::memcpy(chain, ciphertext, 16);
  }
}

// SP 800-38A, 6.3, s = 8: each byte is masked with the first byte of E(shift), and
// the ciphertext byte enters the register from the right.
void cfb8(const uint8_t* context, uint8_t shift[16], uint8_t* data, std::size_t n, bool encrypt) {
  uint8_t mask[16];
  for (std::size_t i = 0; i < n; ++i) {
    aes::encrypt_block(context, shift, mask);
    const uint8_t in = data[i];
    const uint8_t out = in ^ mask[0];
    data[i] = out;
    std::memmove(shift, shift + 1, 15);
    shift[15] = encrypt ? out : in;
  }
  secure_wipe(mask, sizeof mask);  // keystream, like the key schedule
}

void cfb8_encrypt(const uint8_t* context, uint8_t shift[16], uint8_t* data, std::size_t n) {
  cfb8(context, shift, data, n, true);
}
void cfb8_decrypt(const uint8_t* context, uint8_t shift[16], uint8_t* data, std::size_t n) {
  cfb8(context, shift, data, n, false);
}

void unit(bool encrypt, const uint8_t* context, const uint8_t iv[16], uint8_t* data, uint32_t length) {
  const uint32_t full = length & ~15u;
  uint8_t v[16];
  aes::encrypt_block(context, iv, v);
  if (encrypt) {
    cbc_encrypt(context, v, data, full / 16);
  } else {
    cbc_decrypt(context, v, data, full / 16);
  }
  cfb8(context, v, data + full, length - full, encrypt);
}

uint32_t QEL_CDECL set_key(uint32_t key_len, const uint8_t* key, uint32_t context_size, uint8_t* context) {
  if (context_size < aes_key_context::size) {
    return error_disk_context_too_small;
  }
  if (key_len < aes_key_context::key_bytes) {
    return error_disk_key_too_short;
  }
  aes::expand_key(key, context);
  return 0;
}

uint32_t QEL_CDECL crypt_sector_multipass_ex(uint32_t encrypt, const uint8_t* context, uint32_t sector,
                                             uint32_t length, uint8_t* data, uint32_t) {
  uint8_t iv[16];
  multipass_iv(sector, iv);
  const bool enc = encrypting(encrypt);
  unit(enc, context, iv, data, length);
  for (int pass = 2; pass <= 3; ++pass) {
    reverse_bytes(data, length);
    unit(enc, context, iv, data, length);
  }
  return 0;
}

uint32_t QEL_CDECL crypt_sector_multipass(uint32_t encrypt, const uint8_t* context, uint32_t sector,
                                          uint32_t length, uint8_t* data) {
  return crypt_sector_multipass_ex(encrypt, context, sector, length, data, 0);
}

uint32_t QEL_CDECL crypt_sectors_ex(uint32_t encrypt, const uint8_t* context, uint32_t first_sector,
                                    uint32_t sector_size, uint32_t count, const uint8_t* source,
                                    uint8_t* destination, uint32_t) {
  if (sector_size == 0 || count == 0) {
    return 0;
  }
  copy_units(source, destination, units_bytes(count, sector_size));
  const bool enc = encrypting(encrypt);
  uint8_t iv[16];
  for (uint32_t k = 0; k < count; ++k) {
    sector_run_iv(first_sector + k, iv);
    unit(enc, context, iv, destination + units_bytes(k, sector_size), sector_size);
  }
  return 0;
}

uint32_t QEL_CDECL crypt_sectors(uint32_t encrypt, const uint8_t* context, uint32_t first_sector,
                                 uint32_t sector_size, uint32_t count, uint8_t* data) {
  return crypt_sectors_ex(encrypt, context, first_sector, sector_size, count, data, data, 0);
}

uint32_t QEL_CDECL crypt_with_iv(uint32_t encrypt, const uint8_t* context, uint32_t iv_len, const uint8_t* iv,
                                 uint32_t unit_size, uint32_t count, const uint8_t* source,
                                 uint8_t* destination, uint32_t) {
  copy_units(source, destination, units_bytes(count, unit_size));
  uint8_t block[16];
  caller_iv(iv, iv_len, block);
  if (count != 1 && unit_size % 16 != 0) {
    return error_disk_unit_size;
  }
  const bool enc = encrypting(encrypt);
  for (uint32_t k = 0; k < count; ++k) {
    unit(enc, context, block, destination + units_bytes(k, unit_size), unit_size);
  }
  return 0;
}

void expand_key(const uint8_t key[32], uint8_t* context) { aes::expand_key(key, context); }

constexpr aes_self_test_routines routines = {
    .expand_key = expand_key,
    .encrypt_block = aes::encrypt_block,
    .decrypt_block = aes::decrypt_block,
    .cbc_encrypt = cbc_encrypt,
    .cbc_decrypt = cbc_decrypt,
    .cfb8_encrypt = cfb8_encrypt,
    .cfb8_decrypt = cfb8_decrypt,
};

bool self_test() { return engine_self_test(routines); }

}  // namespace

const aes_256_cbc_impl aes_256_cbc_portable = {
    .name = "portable",
    .set_key = set_key,
    .crypt_sector_multipass = crypt_sector_multipass,
    .crypt_sectors = crypt_sectors,
    .crypt_with_iv = crypt_with_iv,
    .crypt_sector_multipass_ex = crypt_sector_multipass_ex,
    .crypt_sectors_ex = crypt_sectors_ex,
    .self_test = self_test,
};

}  // namespace qel::disk
