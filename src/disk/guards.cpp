/*
 * Puts a check of the module state in front of five functions of a disk algorithm table. The
 * complete table is stored first, which copies its pointers into an array of atomic words, and
 * install_guards then overwrites slots 1 to 5 of the entry. Each guard reads its own word at call
 * time, so it follows the latest store. Storing a table that already holds the guards would make
 * them call themselves without end.
 */
#include "disk/guards.h"

#include <atomic>
#include <cstring>

#include "core/module_state.h"

namespace qel::disk {
namespace {

// One atomic word per slot, so that restricted loads in several threads (all storing
// the same pointers) and guards reading them never race.
constexpr int slots = sizeof(disk_alg_ops) / sizeof(void*);
std::atomic<void*> target_slots[slots];

// Fn must be the type of the member at that slot, as nothing checks the cast.
template <class Fn>
Fn target(int slot) noexcept {
  return reinterpret_cast<Fn>(target_slots[slot].load(std::memory_order_acquire));
}

}  // namespace

guarded_target_table guarded_targets;

void guarded_target_table::store(const disk_alg_ops& table) noexcept {
  void* words[slots];
  // Reads the members as consecutive words, slot 0 first; this needs every member to be one
  // pointer wide.
  std::memcpy(words, &table, sizeof words);
  for (int i = 0; i < slots; ++i) {
    target_slots[i].store(words[i], std::memory_order_release);
  }
}

// Each word is atomic, the table as a whole is not: a load during the first store can return some
// slots filled and others still null.
disk_alg_ops guarded_target_table::load() const noexcept {
  void* words[slots];
  for (int i = 0; i < slots; ++i) {
    words[i] = target_slots[i].load(std::memory_order_acquire);
  }
  disk_alg_ops table;
  std::memcpy(&table, words, sizeof table);
  return table;
}

// Slot 0 and the slots above 5 keep the builder's pointers.
void install_guards(disk_alg_ops& entry) noexcept {
  entry.set_key = guarded_set_key;
  entry.clear_key = guarded_clear_key;
  entry.crypt_sector_multipass = guarded_crypt_sector_multipass;
  entry.crypt_sectors = guarded_crypt_sectors;
  entry.copy_key = guarded_copy_key;
}

uint32_t QEL_CDECL guarded_set_key(uint32_t key_len, const uint8_t* key, uint32_t context_size,
                                   uint8_t* context) {
  // Tested before the slot is read, so the error state wins over a null target. A call already
  // forwarded is not interrupted by a later state change.
  if (!module_operational()) {
    return error_module_state;
  }
  auto fn = target<disk_set_key_fn>(1);
  return fn == nullptr ? error_initialization : fn(key_len, key, context_size, context);
}

uint32_t QEL_CDECL guarded_clear_key(uint8_t* context) {
  if (!module_operational()) {
    return error_module_state;
  }
  auto fn = target<disk_clear_key_fn>(2);
  return fn == nullptr ? error_initialization : fn(context);
}

uint32_t QEL_CDECL guarded_crypt_sector_multipass(uint32_t encrypt, const uint8_t* context, uint32_t sector,
                                                  uint32_t length, uint8_t* data) {
  if (!module_operational()) {
    return error_module_state;
  }
  auto fn = target<disk_crypt_sector_multipass_fn>(3);
  return fn == nullptr ? error_initialization : fn(encrypt, context, sector, length, data);
}

uint32_t QEL_CDECL guarded_crypt_sectors(uint32_t encrypt, const uint8_t* context, uint32_t first_sector,
                                         uint32_t sector_size, uint32_t count, uint8_t* data) {
  if (!module_operational()) {
    return error_module_state;
  }
  auto fn = target<disk_crypt_sectors_fn>(4);
  return fn == nullptr ? error_initialization : fn(encrypt, context, first_sector, sector_size, count, data);
}

uint32_t QEL_CDECL guarded_copy_key(uint32_t key_len, const uint8_t* key, uint32_t buffer_size,
                                    uint8_t* buffer) {
  if (!module_operational()) {
    return error_module_state;
  }
  auto fn = target<disk_copy_key_fn>(5);
  return fn == nullptr ? error_initialization : fn(key_len, key, buffer_size, buffer);
}

}  // namespace qel::disk
