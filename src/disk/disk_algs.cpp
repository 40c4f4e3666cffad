/*
 * Fills the operation tables once and hands out copies of them by index. Both init_algorithms and
 * get_algorithm go through load_algorithms, so no explicit initialisation is needed first. A
 * count_ of zero after loading means failure, and boot images are served without loading the
 * tables.
 */
#include "disk/disk_algs.h"

#include <algorithm>
#include <cstring>

#include "disk/boot_modules.h"
#include "disk/builders.h"
#include "disk/guards.h"

QEL_crypto_disk_algs::QEL_crypto_disk_algs(uint32_t restricted) : restricted_(restricted) {
  std::memset(entries_, 0, sizeof entries_);
}

uint32_t QEL_crypto_disk_algs::init_algorithms() { return load_algorithms(); }

uint32_t QEL_crypto_disk_algs::get_algorithm(uint32_t index, disk_alg_ops* out) {
  if (out == nullptr || load_algorithms() == 0 || index >= count_) {
    return 0;
  }
  std::memcpy(out, &entries_[index], sizeof *out);
  return 1;
}

uint32_t QEL_crypto_disk_algs::load_algorithms() {
  std::call_once(load_flag_, [this] { load_once(); });
  return count_ != 0 ? 1 : 0;
}

void QEL_crypto_disk_algs::load_once() {
  namespace disk = qel::disk;
  loaded_ = 1;
  if (!disk::build_aes_256_cbc(entries_[0])) {
    count_ = 0;
    return;
  }
  if (restricted_ != 0) {
    // The unguarded table must be saved before install_guards replaces its slots.
    disk::guarded_targets.store(entries_[0]);
    disk::install_guards(entries_[0]);
    count_ = 1;
    return;
  }
  count_ = 1;
  bool (*const further[])(disk_alg_ops&) = {disk::build_rc5_12, disk::build_rc5_18,
                                            disk::build_zvaes_256_cbc};
  for (auto build : further) {
    // count_ is also the next free index, running from 1 to 4; one failure resets it to 0, which
    // hides even the entries already built.
    if (!build(entries_[count_])) {
      count_ = 0;
      return;
    }
    ++count_;
  }
}

uint32_t QEL_crypto_disk_algs::get_boot_module(disk_alg_id alg_id, uint8_t* buffer, uint32_t capacity) {
  if (alg_id != DISK_ALG_AES_256_CBC && restricted_ != 0) {
    return 0;
  }
  switch (alg_id) {
    case DISK_ALG_AES_256_CBC:
    case DISK_ALG_RC5_12:
    case DISK_ALG_RC5_18:
    case DISK_ALG_ZVAES_256_CBC:
      break;
    default:
      return 0;
  }
  const auto image = qel::disk::boot_module_image(alg_id);
  const auto size = static_cast<uint32_t>(image.size());
  // The full size is returned even when the copy is cut: capacity 100 for a 3160-byte image copies
  // 100 and returns 3160.
  if (buffer != nullptr && size != 0) {
    std::memcpy(buffer, image.data(), std::min(capacity, size));
  }
  return size;
}
