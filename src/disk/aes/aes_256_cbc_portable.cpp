// AES-256-CBC sector transforms on the bitsliced portable AES: the chains of up to four
// units side by side in the lanes when encrypting, four blocks of a unit at a time when
// decrypting.
#include <cstring>

#include "core/secure_wipe.h"
#include "disk/aes/aes_256_cbc.h"
#include "disk/aes/aes_portable.h"
#include "disk/aes/key_context.h"
#include "disk/sector_units.h"

namespace qel::disk {
namespace {

namespace aes = aes_portable;
using aes::lanes;

// dst may be the same buffer as a or b: each output byte depends only on the input bytes at its
// own index. The callers here rely on this and pass dst equal to a.
inline void xor_block(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
  for (int i = 0; i < 16; ++i) {
    dst[i] = a[i] ^ b[i];
  }
}

// The context's schedules in bitsliced form, loaded once per call; the decryption one
// only where it is used.
struct schedules {
  aes::bitsliced_schedule encrypt;
  aes::bitsliced_schedule decrypt;
  // The decrypt member stays uninitialised when decrypting is false, so only code that built the
  // object with true may read keys.decrypt.
  schedules(const uint8_t* context, bool decrypting) noexcept {
    aes::load_encrypt_schedule(context, encrypt);
    if (decrypting) {
      aes::load_decrypt_schedule(context, decrypt);
    }
  }
  // Both schedules are cleared on every exit from the owning scope. Copying is deleted so that a
  // second set of round keys cannot come into being by accident.
  ~schedules() {
    aes::clear_schedule(encrypt);
    aes::clear_schedule(decrypt);
  }
  schedules(const schedules&) = delete;
  schedules& operator=(const schedules&) = delete;
};

// Decryption has no chain dependency: lanes blocks at a time.
void cbc_decrypt_blocks(const schedules& keys, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  // Decryption overwrites data in place, yet each plaintext block still needs the ciphertext block
  // before it, so the batch's ciphertext is saved first.
  uint8_t ciphertext[16 * lanes];
  while (blocks > 0) {
    const std::size_t k = blocks < lanes ? blocks : lanes;
    std::memcpy(ciphertext, data, 16 * k);
    aes::decrypt_blocks(keys.decrypt, data, data, k);
    // Only the first block of a batch takes the carried chain value; block i takes saved
    // ciphertext block i - 1.
    xor_block(data, data, chain);
    for (std::size_t i = 1; i < k; ++i) {
      xor_block(data + 16 * i, data + 16 * i, ciphertext + 16 * (i - 1));
    }
    // The last ciphertext block carries over to the next batch, and after the final batch to the
    // caller. With four lanes, 6 blocks run as 4 then 2, and the second batch starts from
    // ciphertext block 3, counting from 0. With blocks at 0, chain is left unchanged.
    std::memcpy(chain, ciphertext + 16 * (k - 1), 16);
    data += 16 * k;
    blocks -= k;
  }
}

// SP 800-38A, 6.3, s = 8: each byte is masked with the first byte of E(shift), and
// the ciphertext byte enters the register from the right.
void cfb8_bytes(const schedules& keys, uint8_t shift[16], uint8_t* data, std::size_t n, bool encrypt) {
  uint8_t mask[16];
  for (std::size_t i = 0; i < n; ++i) {
    aes::encrypt_blocks(keys.encrypt, shift, mask, 1);
    // The input byte is kept before data[i] is overwritten, because decryption feeds it back into
    // the register below.
    const uint8_t in = data[i];
    const uint8_t out = in ^ mask[0];
    data[i] = out;
    std::memmove(shift, shift + 1, 15);
    // The register takes the ciphertext byte in both directions: the result when encrypting, the
    // input when decrypting. Both sides therefore produce the same masks from the forward cipher
    // alone.
    shift[15] = encrypt ? out : in;
  }
  secure_wipe(mask, sizeof mask);  // keystream, like the key schedule
}

// n (at most lanes) units of the same length, unit k starting from ivs + 16 k. CBC
// encryption runs the units' chains side by side, one per lane.
void units(bool encrypt, const schedules& keys, const uint8_t* ivs, uint8_t* const* data, std::size_t n,
           uint32_t length) {
  // Rounds down to whole blocks: a length of 520 gives 512 bytes of CBC and leaves 8 for the CFB8
  // tail.
  const uint32_t full = length & ~15u;
  uint8_t v[16 * lanes];
  // The chain starts from the encrypted IV, not the IV itself, and decryption needs the forward
  // schedule here too. The results go to v, so ivs stays intact and a caller may reuse it for the
  // next batch.
  aes::encrypt_blocks(keys.encrypt, ivs, v, n);
  if (encrypt) {
    for (uint32_t offset = 0; offset < full; offset += 16) {
      for (std::size_t k = 0; k < n; ++k) {
        xor_block(v + 16 * k, v + 16 * k, data[k] + offset);
      }
      aes::encrypt_blocks(keys.encrypt, v, v, n);
      for (std::size_t k = 0; k < n; ++k) {
        std::memcpy(data[k] + offset, v + 16 * k, 16);
      }
    }
  } else {
    // Units are decrypted one after another, since the blocks within a single unit already fill
    // the lanes.
    for (std::size_t k = 0; k < n; ++k) {
      cbc_decrypt_blocks(keys, v + 16 * k, data[k], full / 16);
    }
  }
  // v + 16 * k now holds the unit's last ciphertext block, or the encrypted IV if the unit is
  // shorter than 16 bytes; the tail continues from it. A length that is a multiple of 16 makes
  // this a no-op.
  for (std::size_t k = 0; k < n; ++k) {
    cfb8_bytes(keys, v + 16 * k, data[k] + full, length - full, encrypt);
  }
  secure_wipe(v, sizeof v);
}

void unit(bool encrypt, const schedules& keys, const uint8_t iv[16], uint8_t* data, uint32_t length) {
  units(encrypt, keys, iv, &data, 1, length);
}

// The engine self test's block-level routines.
void cbc_encrypt(const uint8_t* context, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  const schedules keys(context, false);
  for (std::size_t i = 0; i < blocks; ++i, data += 16) {
    xor_block(data, data, chain);
    aes::encrypt_blocks(keys.encrypt, data, data, 1);
    std::memcpy(chain, data, 16);
  }
}

void cbc_decrypt(const uint8_t* context, uint8_t chain[16], uint8_t* data, std::size_t blocks) {
  const schedules keys(context, true);
  cbc_decrypt_blocks(keys, chain, data, blocks);
}

void cfb8_encrypt(const uint8_t* context, uint8_t shift[16], uint8_t* data, std::size_t n) {
  // The temporary schedules object lives until the full expression ends, so it is cleared only
  // after cfb8_bytes returns.
  cfb8_bytes(schedules(context, false), shift, data, n, true);
}
void cfb8_decrypt(const uint8_t* context, uint8_t shift[16], uint8_t* data, std::size_t n) {
  // Passing false is right for decryption as well: CFB8 never uses the inverse cipher.
  cfb8_bytes(schedules(context, false), shift, data, n, false);
}

uint32_t QEL_CDECL set_key(uint32_t key_len, const uint8_t* key, uint32_t context_size, uint8_t* context) {
  // Both sizes are checked before the context is written. If both are too small, the context error
  // is the one reported.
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
  const schedules keys(context, !enc);
  unit(enc, keys, iv, data, length);
  // Three passes with the same IV, the bytes reversed between them but not after the last. That
  // sequence reads the same backwards, so decryption undoes it with the same loop, only with the
  // inverse unit transform.
  for (int pass = 2; pass <= 3; ++pass) {
    reverse_bytes(data, length);
    unit(enc, keys, iv, data, length);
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
  // The transform works in place on the destination, so the data has to be there first.
  // crypt_sectors passes one buffer as both source and destination.
  copy_units(source, destination, units_bytes(count, sector_size));
  const bool enc = encrypting(encrypt);
  const schedules keys(context, !enc);
  uint8_t ivs[16 * lanes];
  uint8_t* data[lanes];
  for (uint32_t first = 0; first < count; first += lanes) {
    // The last batch may be short: with four lanes, 10 sectors run as 4, 4 and 2.
    const uint32_t n = count - first < lanes ? count - first : static_cast<uint32_t>(lanes);
    for (uint32_t k = 0; k < n; ++k) {
      // Each sector gets an IV from its own number, so the result does not depend on how a run is
      // split into calls or batches.
      sector_run_iv(first_sector + first + k, ivs + 16 * k);
      data[k] = destination + units_bytes(first + k, sector_size);
    }
    units(enc, keys, ivs, data, n, sector_size);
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
  // Only a lone unit may have a partial block: count 1 with unit_size 20 is one CBC block and 4
  // CFB8 bytes, while count 2 with the same size is refused. A count of 0 goes through this check
  // as well.
  if (count != 1 && unit_size % 16 != 0) {
    return error_disk_unit_size;
  }
  const bool enc = encrypting(encrypt);
  const schedules keys(context, !enc);
  uint8_t ivs[16 * lanes];
  uint8_t* data[lanes];
  // Filled once, outside the batch loop, which works because units never writes to ivs.
  for (std::size_t k = 0; k < lanes; ++k) {
    std::memcpy(ivs + 16 * k, block, 16);  // every unit starts from the caller's IV
  }
  for (uint32_t first = 0; first < count; first += lanes) {
    const uint32_t n = count - first < lanes ? count - first : static_cast<uint32_t>(lanes);
    for (uint32_t k = 0; k < n; ++k) {
      data[k] = destination + units_bytes(first + k, unit_size);
    }
    units(enc, keys, ivs, data, n, unit_size);
  }
  return 0;
}

void expand_key(const uint8_t key[32], uint8_t* context) { aes::expand_key(key, context); }

// The cbc_decrypt and cfb8 entries run the same helpers as the sector functions, so a change to
// those helpers is seen by the self test.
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

const path_slots aes_256_cbc_portable = {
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
