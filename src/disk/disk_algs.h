// The disk-algorithm catalogue.
#ifndef QEL_DISK_DISK_ALGS_H
#define QEL_DISK_DISK_ALGS_H

#include <cstdint>
#include <mutex>

#include "core/object.h"
#include "qel/disk.h"

/// Holds the operation tables of the disk algorithms, loaded once on first use: index
/// 0 AES-256-CBC, 1 RC5-12, 2 RC5-18, 3 ZVAES-256-CBC. A restricted catalogue holds
/// only AES-256-CBC, with guards in slots 1 to 5 that refuse in the module's error
/// state, and hands out only the AES-256-CBC boot module. Loading is once-only: a
/// caller arriving while another thread loads waits for the outcome, which is final
/// (success or failure is never retried). After loading every operation only reads.
class QEL_crypto_disk_algs final : public QEL_object<QEL_crypto_disk_algs, QELi_crypto_disk_algs> {
 public:
  explicit QEL_crypto_disk_algs(uint32_t restricted);

  uint32_t init_algorithms() override;
  uint32_t get_algorithm(uint32_t index, disk_alg_ops* out) override;
  uint32_t get_boot_module(disk_alg_id alg_id, uint8_t* buffer, uint32_t capacity) override;

  /// Loads the tables on the first call; 1 when the catalogue holds at least one.
  virtual uint32_t load_algorithms();

  static constexpr uint32_t entry_capacity = 256;

 private:
  void load_once();

  disk_alg_ops entries_[entry_capacity];
  uint32_t count_ = 0;
  uint32_t loaded_ = 0;
  uint32_t restricted_;
  std::once_flag load_flag_;
};

#endif
