// The operation table of ZVAES-256-CBC.
//
// Key set-up is the portable AES-256 key expansion on every processor; the
// transforms run on the AES instructions where the processor has them
// (zvaes_aesni.h: they keep the caller's vector registers unless it passed
// KEEP_VECTOR_STATE, as the AES-256-CBC table does there) and on the portable block
// functions elsewhere, where they keep no vector state. Both give the same bytes
// from the same context.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/cpu_features.h"
#include "core/secure_wipe.h"
#include "disk/aes/aes_256_cbc_vaes.h"
#include "disk/aes/aes_portable.h"
#include "disk/alg_info.h"
#include "disk/builders.h"
#include "disk/copy_key.h"
#include "disk/sector_units.h"
#include "disk/stack_wipe.h"
#include "disk/vector_state.h"
#include "disk/zvaes/zvaes_aesni.h"
#include "disk/zvaes/zvaes_cipher.h"
#include "disk/zvaes/zvaes_self_test.h"
#include "qel/error_codes.h"

#define QEL_ZVAES_HIDDEN QEL_ASM_CALLEE
// Not inlined into the direct slot functions (see wipe_callee_stack there).
#define QEL_ZVAES_BODY __attribute__((noinline))

namespace qel::disk {
namespace {

using zvaes::zvaes_unit;

constexpr zvaes::block_functions portable_blocks = {.expand_key = aes_portable::expand_key,
                                                    .encrypt = aes_portable::encrypt_block,
                                                    .decrypt = aes_portable::decrypt_block};

// The block functions the table's functions call; selected by the builder.
std::atomic<const zvaes::block_functions*> selected_blocks{&portable_blocks};

inline const zvaes::block_functions& blocks() noexcept {
  return *selected_blocks.load(std::memory_order_relaxed);
}

void QEL_CDECL get_alg_info(disk_alg_info* out) { std::memcpy(out, &zvaes_256_cbc_info, sizeof *out); }

uint32_t QEL_CDECL set_key(uint32_t key_len, const uint8_t* key, uint32_t context_size, uint8_t* context) {
  if (context_size < zvaes::key_context_bytes) {
    return error_disk_context_too_small;
  }
  if (key_len < 32) {
    return error_disk_key_too_short;
  }
  blocks().expand_key(key, context);
  return 0;
}

uint32_t QEL_CDECL clear_key(uint8_t* context) {
  secure_wipe(context, zvaes::key_context_bytes);
  return 0;
}

}  // namespace
}  // namespace qel::disk

// Bodies of the transforms, behind the entry thunks. Each takes the leading
// arguments of its table slot (the flags argument is the thunk's business). The
// thunks call them by these names.
extern "C" {

QEL_ZVAES_HIDDEN QEL_ZVAES_BODY uint32_t qel_zvaes_multipass_body(uint32_t encrypt, const uint8_t* context,
                                                                  uint32_t sector, uint32_t length,
                                                                  uint8_t* data);
QEL_ZVAES_HIDDEN QEL_ZVAES_BODY uint32_t qel_zvaes_sectors_body(uint32_t encrypt, const uint8_t* context,
                                                                uint32_t first_sector, uint32_t sector_size,
                                                                uint32_t count, const uint8_t* source,
                                                                uint8_t* destination);
QEL_ZVAES_HIDDEN QEL_ZVAES_BODY uint32_t qel_zvaes_sectors_in_place_body(uint32_t encrypt,
                                                                         const uint8_t* context,
                                                                         uint32_t first_sector,
                                                                         uint32_t sector_size, uint32_t count,
                                                                         uint8_t* data);
QEL_ZVAES_HIDDEN QEL_ZVAES_BODY uint32_t qel_zvaes_with_iv_body(uint32_t encrypt, const uint8_t* context,
                                                                uint32_t iv_len, const uint8_t* iv,
                                                                uint32_t unit_size, uint32_t count,
                                                                const uint8_t* source, uint8_t* destination);

QEL_ZVAES_HIDDEN QEL_ZVAES_BODY uint32_t qel_zvaes_multipass_body(uint32_t encrypt, const uint8_t* context,
                                                                  uint32_t sector, uint32_t length,
                                                                  uint8_t* data) {
  using namespace qel::disk;
  // Five passes, the whole unit reversed before passes 2 to 5; the step sequence
  // reads the same from either end, so decryption runs the same steps.
  uint8_t iv[16];
  sector_run_iv(sector, iv);
  const bool enc = encrypting(encrypt);
  const auto& aes = blocks();
  for (int pass = 0; pass < 5; ++pass) {
    if (pass > 0) {
      reverse_bytes(data, length);
    }
    zvaes_unit(aes, enc, context, iv, data, length);
  }
  return 0;
}

QEL_ZVAES_HIDDEN QEL_ZVAES_BODY uint32_t qel_zvaes_sectors_body(uint32_t encrypt, const uint8_t* context,
                                                                uint32_t first_sector, uint32_t sector_size,
                                                                uint32_t count, const uint8_t* source,
                                                                uint8_t* destination) {
  using namespace qel::disk;
  if (sector_size == 0 || count == 0) {
    return 0;
  }
  copy_units(source, destination, units_bytes(count, sector_size));
  const bool enc = encrypting(encrypt);
  const auto& aes = blocks();
  uint8_t iv[16];
  for (uint32_t k = 0; k < count; ++k) {
    sector_run_iv(first_sector + k, iv);
    zvaes_unit(aes, enc, context, iv, destination + static_cast<size_t>(k) * sector_size, sector_size);
  }
  return 0;
}

QEL_ZVAES_HIDDEN QEL_ZVAES_BODY uint32_t qel_zvaes_sectors_in_place_body(uint32_t encrypt,
                                                                         const uint8_t* context,
                                                                         uint32_t first_sector,
                                                                         uint32_t sector_size, uint32_t count,
                                                                         uint8_t* data) {
  return qel_zvaes_sectors_body(encrypt, context, first_sector, sector_size, count, data, data);
}

QEL_ZVAES_HIDDEN QEL_ZVAES_BODY uint32_t qel_zvaes_with_iv_body(uint32_t encrypt, const uint8_t* context,
                                                                uint32_t iv_len, const uint8_t* iv,
                                                                uint32_t unit_size, uint32_t count,
                                                                const uint8_t* source, uint8_t* destination) {
  using namespace qel::disk;
  copy_units(source, destination, units_bytes(count, unit_size));
  // The first four IV bytes repeated; a shorter (or absent) IV gives zeros.
  uint8_t iv_block[16] = {};
  if (iv_len >= 4 && iv != nullptr) {
    for (int i = 0; i < 16; i += 4) {
      std::memcpy(iv_block + i, iv, 4);
    }
  }
  if (count != 1 && unit_size % 16 != 0) {
    return qel::error_disk_unit_size;
  }
  const bool enc = encrypting(encrypt);
  const auto& aes = blocks();
  for (uint32_t k = 0; k < count; ++k) {
    zvaes_unit(aes, enc, context, iv_block, destination + static_cast<size_t>(k) * unit_size, unit_size);
  }
  return 0;
}

// The functions of slots 3, 4, 7, 8 and 9 on the portable block functions, for a
// processor without the AES instructions. The bodies are calls of their own, so
// that wipe_callee_stack afterwards covers the frames that held round-key words.
static uint32_t QEL_CDECL qel_zvaes_direct_multipass(uint32_t e, const uint8_t* c, uint32_t s, uint32_t l,
                                                     uint8_t* d) {
  const uint32_t r = qel_zvaes_multipass_body(e, c, s, l, d);
  qel::disk::wipe_callee_stack();
  return r;
}
static uint32_t QEL_CDECL qel_zvaes_direct_sectors(uint32_t e, const uint8_t* c, uint32_t f, uint32_t z,
                                                   uint32_t n, uint8_t* d) {
  const uint32_t r = qel_zvaes_sectors_in_place_body(e, c, f, z, n, d);
  qel::disk::wipe_callee_stack();
  return r;
}
static uint32_t QEL_CDECL qel_zvaes_direct_with_iv(uint32_t e, const uint8_t* c, uint32_t il,
                                                   const uint8_t* iv, uint32_t u, uint32_t n,
                                                   const uint8_t* s, uint8_t* d, uint32_t) {
  const uint32_t r = qel_zvaes_with_iv_body(e, c, il, iv, u, n, s, d);
  qel::disk::wipe_callee_stack();
  return r;
}
static uint32_t QEL_CDECL qel_zvaes_direct_multipass_ex(uint32_t e, const uint8_t* c, uint32_t s, uint32_t l,
                                                        uint8_t* d, uint32_t) {
  return qel_zvaes_direct_multipass(e, c, s, l, d);
}
static uint32_t QEL_CDECL qel_zvaes_direct_sectors_ex(uint32_t e, const uint8_t* c, uint32_t f, uint32_t z,
                                                      uint32_t n, const uint8_t* s, uint8_t* d, uint32_t) {
  const uint32_t r = qel_zvaes_sectors_body(e, c, f, z, n, s, d);
  qel::disk::wipe_callee_stack();
  return r;
}

}  // extern "C"

namespace qel::disk {
namespace {

const path_slots* vaes512_if_preferred() noexcept { return vaes512_preferred() ? zvaes_vaes512() : nullptr; }
const path_slots* aesni_if_present() noexcept {
  return cpu::has(cpu::feature::aes) ? zvaes_aesni() : nullptr;
}
const path_slots* vperm_without_aes() noexcept {
  return cpu::has(cpu::feature::aes) ? nullptr : zvaes_vperm();
}
// The portable transforms, on the portable block functions.
constexpr path_slots portable_transforms = {.name = "portable",
                                            .crypt_sector_multipass = qel_zvaes_direct_multipass,
                                            .crypt_sectors = qel_zvaes_direct_sectors,
                                            .crypt_with_iv = qel_zvaes_direct_with_iv,
                                            .crypt_sector_multipass_ex = qel_zvaes_direct_multipass_ex,
                                            .crypt_sectors_ex = qel_zvaes_direct_sectors_ex};
const path_slots* portable() noexcept { return &portable_transforms; }

}  // namespace

choice<path_slots> choose_zvaes_256_cbc() noexcept {
  static constexpr candidate<path_slots> preference[] = {
      {"VAES-512", vaes512_if_preferred},    {"VAES-256", zvaes_vaes}, {"AES-NI", aesni_if_present},
      {"vector permute", vperm_without_aes}, {"portable", portable},
  };
  return choose(preference);
}

bool build_zvaes_256_cbc(disk_alg_ops& entry) {
  std::memset(&entry, 0, sizeof entry);
  selected_blocks.store(&portable_blocks, std::memory_order_relaxed);
  entry.get_alg_info = get_alg_info;
  entry.set_key = set_key;
  entry.clear_key = clear_key;
  entry.copy_key = copy_key;
  put_path(*choose_zvaes_256_cbc().impl, entry);
  if (!zvaes_self_test(entry)) {
    // As the AES-256-CBC table: only slots 0 and 2 stay.
    std::memset(&entry, 0, sizeof entry);
    entry.get_alg_info = get_alg_info;
    entry.clear_key = clear_key;
    return false;
  }
  return true;
}

}  // namespace qel::disk
