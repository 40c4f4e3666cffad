// The operation tables of RC5-12 and RC5-18.
#include <algorithm>
#include <cstring>

#include "core/secure_wipe.h"
#include "disk/alg_info.h"
#include "disk/builders.h"
#include "disk/copy_key.h"
#include "disk/rc5/rc5_cipher.h"
#include "disk/rc5/rc5_lanes.h"
#include "disk/rc5/rc5_table.h"
#include "disk/sector_units.h"
#include "disk/stack_wipe.h"
#include "disk/vector_state.h"
#include "qel/error_codes.h"

// The lane bodies behind their full-width entry thunks: the copy, then the run.
#define QEL_RC5_LANE_BODY(name, variant, isa)                                                              \
  extern "C" QEL_ASM_CALLEE uint32_t name(uint32_t encrypt, const uint8_t* context, uint32_t first_sector, \
                                          uint32_t sector_size, uint32_t count, const uint8_t* source,     \
                                          uint8_t* destination);                                           \
  extern "C" QEL_ASM_CALLEE uint32_t name(uint32_t encrypt, const uint8_t* context, uint32_t first_sector, \
                                          uint32_t sector_size, uint32_t count, const uint8_t* source,     \
                                          uint8_t* destination) {                                          \
    using namespace qel::disk;                                                                             \
    copy_units(source, destination, units_bytes(count, sector_size));                                      \
    rc5::rc5_blocks_lanes<rc5::variant, rc5::lane_isa::isa>(encrypting(encrypt), context, first_sector,    \
                                                            sector_size, count, destination);              \
    return 0;                                                                                              \
  }                                                                                                        \
  extern "C" QEL_ASM_CALLEE uint32_t name##_entry(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,  \
                                                  const uint8_t*, uint8_t*, uint32_t);

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
QEL_RC5_LANE_BODY(qel_rc5_12_avx2_sectors, variant_12, avx2)
QEL_RC5_LANE_BODY(qel_rc5_18_avx2_sectors, variant_18, avx2)
QEL_RC5_LANE_BODY(qel_rc5_12_avx512_sectors, variant_12, avx512)
QEL_RC5_LANE_BODY(qel_rc5_18_avx512_sectors, variant_18, avx512)
#endif

namespace qel::disk {
namespace {

// The full-width entry of the lane code of one variant and instruction set; null
// where this build has none (the chooser then skips the lanes).
template <class Variant, rc5::lane_isa isa>
disk_crypt_sectors_ex_fn lane_entry() noexcept {
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
  constexpr bool r12 = Variant::rounds == 12;
  if constexpr (isa == rc5::lane_isa::avx512) {
    return r12 ? qel_rc5_12_avx512_sectors_entry : qel_rc5_18_avx512_sectors_entry;
  } else {
    return r12 ? qel_rc5_12_avx2_sectors_entry : qel_rc5_18_avx2_sectors_entry;
  }
#else
  return nullptr;
#endif
}

using rc5::rc5_blocks;
using rc5::rc5_unit;

template <class Variant>
struct rc5_table {
  // The round count alone picks the description, so a third variant would get rc5_18_info unless
  // this line changes.
  static const disk_alg_info& info() noexcept { return Variant::rounds == 12 ? rc5_12_info : rc5_18_info; }

  static void QEL_CDECL get_alg_info(disk_alg_info* out) { std::memcpy(out, &info(), sizeof(disk_alg_info)); }

  static uint32_t QEL_CDECL set_key(uint32_t key_len, const uint8_t* key, uint32_t context_size,
                                    uint8_t* context) {
    // Both checks come before the first write, so a refused call leaves the context as it was. If
    // both fail, the context size is reported.
    if (context_size < rc5::key_area_bytes) {
      return error_disk_context_too_small;
    }
    if (key_len < info().min_key_bytes) {
      return error_disk_key_too_short;
    }
    rc5::build_key_area(key, key_len, context);
    return 0;
  }

  static uint32_t QEL_CDECL clear_key(uint8_t* context) {
    // Exactly the bytes that set_key fills; the rest of a larger context is left alone.
    secure_wipe(context, rc5::key_area_bytes);
    return 0;
  }

  static uint32_t QEL_CDECL crypt_sector_multipass_ex(uint32_t encrypt, const uint8_t* context,
                                                      uint32_t sector, uint32_t length, uint8_t* data,
                                                      uint32_t /*flags*/) {
    // Five passes with a reversal of the whole unit before passes 2 to 5: the step
    // sequence reads the same from either end, so decryption runs the same steps.
    const bool enc = encrypting(encrypt);
    for (int pass = 0; pass < 5; ++pass) {
      if (pass > 0) {
        reverse_bytes(data, length);
      }
      rc5_unit<Variant>(enc, context, sector, data, length);
    }
    wipe_callee_stack();  // the subkeys the compiled rounds kept in their frame
    return 0;
  }

  static uint32_t QEL_CDECL crypt_sector_multipass(uint32_t encrypt, const uint8_t* context, uint32_t sector,
                                                   uint32_t length, uint8_t* data) {
    return crypt_sector_multipass_ex(encrypt, context, sector, length, data, 0);
  }

  // The run's whole blocks are chained unit after unit from the start of the run
  // (see rc5_blocks); the pre-boot modules do the same.
  static uint32_t QEL_CDECL crypt_sectors_ex(uint32_t encrypt, const uint8_t* context, uint32_t first_sector,
                                             uint32_t sector_size, uint32_t count, const uint8_t* source,
                                             uint8_t* destination, uint32_t /*flags*/) {
    copy_units(source, destination, units_bytes(count, sector_size));
    rc5_blocks<Variant>(encrypting(encrypt), context, first_sector, sector_size, count, destination);
    wipe_callee_stack();
    return 0;
  }

  static uint32_t QEL_CDECL crypt_sectors(uint32_t encrypt, const uint8_t* context, uint32_t first_sector,
                                          uint32_t sector_size, uint32_t count, uint8_t* data) {
    return crypt_sectors_ex(encrypt, context, first_sector, sector_size, count, data, data, 0);
  }

  static uint32_t QEL_CDECL crypt_with_iv(uint32_t encrypt, const uint8_t* context, uint32_t iv_len,
                                          const uint8_t* iv, uint32_t unit_size, uint32_t count,
                                          const uint8_t* source, uint8_t* destination, uint32_t /*flags*/) {
    copy_units(source, destination, units_bytes(count, unit_size));
    // v: the first min(iv_len, 4) IV bytes as a little-endian number.
    uint32_t v = 0;
    if (iv != nullptr) {
      const uint32_t n = std::min<uint32_t>(iv_len, 4);
      for (uint32_t i = 0; i < n; ++i) {
        v |= static_cast<uint32_t>(iv[i]) << (8 * i);
      }
    }
    if (count != 1 && unit_size % 8 != 0) {
      return error_disk_unit_size;
    }
    const bool enc = encrypting(encrypt);
    for (uint32_t k = 0; k < count; ++k) {
      rc5_unit<Variant>(enc, context, v, destination + static_cast<size_t>(k) * unit_size, unit_size);
    }
    wipe_callee_stack();
    return 0;
  }

  // Runs of sectors in SIMD lanes: long enough runs go to the lane code behind a
  // full-width vector-state entry (it uses YMM or ZMM registers, so it gives them all
  // back unless the caller passed KEEP_VECTOR_STATE); short runs, and units too
  // small or too large for the lanes, stay with the scalar code, which uses no
  // vector registers of its own and saves none.
  template <rc5::lane_isa isa>
  static uint32_t QEL_CDECL crypt_sectors_ex_lanes(uint32_t encrypt, const uint8_t* context,
                                                   uint32_t first_sector, uint32_t sector_size,
                                                   uint32_t count, const uint8_t* source,
                                                   uint8_t* destination, uint32_t flags) {
    if (count >= rc5::min_lane_units(isa) && sector_size >= 8 && sector_size <= rc5::max_lane_unit_size) {
      return lane_entry<Variant, isa>()(encrypt, context, first_sector, sector_size, count, source,
                                        destination, flags);
    }
    return crypt_sectors_ex(encrypt, context, first_sector, sector_size, count, source, destination, flags);
  }

  template <rc5::lane_isa isa>
  static uint32_t QEL_CDECL crypt_sectors_lanes(uint32_t encrypt, const uint8_t* context,
                                                uint32_t first_sector, uint32_t sector_size, uint32_t count,
                                                uint8_t* data) {
    return crypt_sectors_ex_lanes<isa>(encrypt, context, first_sector, sector_size, count, data, data, 0);
  }

  // The paths: the scalar code, and the lanes for runs of sectors (slots 4 and 9)
  // with the scalar code in the other slots.
  static const path_slots* scalar() noexcept {
    static constexpr path_slots path = {.name = "scalar",
                                        .crypt_sector_multipass = crypt_sector_multipass,
                                        .crypt_sectors = crypt_sectors,
                                        .crypt_with_iv = crypt_with_iv,
                                        .crypt_sector_multipass_ex = crypt_sector_multipass_ex,
                                        .crypt_sectors_ex = crypt_sectors_ex};
    return &path;
  }

  template <rc5::lane_isa isa>
  static const path_slots* lanes() noexcept {
    static constexpr path_slots path = {.name = isa == rc5::lane_isa::avx512
                                                    ? "AVX-512 lanes, full-width vector state"
                                                    : "AVX2 lanes, full-width vector state",
                                        .crypt_sector_multipass = crypt_sector_multipass,
                                        .crypt_sectors = crypt_sectors_lanes<isa>,
                                        .crypt_with_iv = crypt_with_iv,
                                        .crypt_sector_multipass_ex = crypt_sector_multipass_ex,
                                        .crypt_sectors_ex = crypt_sectors_ex_lanes<isa>};
    return rc5::lanes_run(isa) && lane_entry<Variant, isa>() != nullptr ? &path : nullptr;
  }

  static choice<path_slots> choose() noexcept {
    static constexpr candidate<path_slots> preference[] = {
        {"AVX-512 lanes", lanes<rc5::lane_isa::avx512>},
        {"AVX2 lanes", lanes<rc5::lane_isa::avx2>},
        {"scalar", scalar},
    };
    return disk::choose(preference);
  }

  static void fill(disk_alg_ops& entry) noexcept {
    std::memset(&entry, 0, sizeof entry);
    entry.get_alg_info = get_alg_info;
    entry.set_key = set_key;
    entry.clear_key = clear_key;
    entry.copy_key = copy_key;
    put_path(*choose().impl, entry);
  }
};

}  // namespace

choice<path_slots> choose_rc5_12() noexcept { return rc5_table<rc5::variant_12>::choose(); }
choice<path_slots> choose_rc5_18() noexcept { return rc5_table<rc5::variant_18>::choose(); }

// Filling the table cannot fail, so the result is always true.
bool build_rc5_12(disk_alg_ops& entry) {
  rc5_table<rc5::variant_12>::fill(entry);
  return true;
}

bool build_rc5_18(disk_alg_ops& entry) {
  rc5_table<rc5::variant_18>::fill(entry);
  return true;
}

}  // namespace qel::disk
