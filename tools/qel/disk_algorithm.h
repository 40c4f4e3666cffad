// The disk tables as qel's disk commands use them: an algorithm found by name in the
// library's catalogue, the refusals the commands share (a sector size that would leave
// bytes in the clear, an image that is no whole number of sectors or whose sector
// numbers would pass 2^32 - 1), a key context in locked memory, and the lock that keeps
// two qel processes from working on one image at once.
#ifndef QEL_TOOLS_QEL_DISK_ALGORITHM_H
#define QEL_TOOLS_QEL_DISK_ALGORITHM_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "file_io.h"
#include "session.h"

namespace qel::cli {

struct disk_algorithm {
  disk_alg_ops ops{};
  disk_alg_info info{};
  std::string name;
};

/// Every table of the library's catalogue, in catalogue order (loads it).
std::vector<disk_algorithm> disk_catalogue(const session& s);
/// The table named name ("AES-256-CBC"); throws failure when the catalogue lacks it.
disk_algorithm find_disk_algorithm(const session& s, const std::string& name);

/// The RC5 tables leave the last (sector size mod 8) bytes of every sector as they
/// are; the AES tables take a partial block through their tail construction.
bool whole_blocks_only(const disk_algorithm& a);
std::string unit_rule(const disk_algorithm& a);
/// Usage failure when o's sector size would leave bytes of every sector in the clear.
void refuse_clear_tail(const disk_algorithm& a, const disk_options& o);
/// The number of sectors of an image of size bytes; throws failure when the size is no
/// whole number of sectors or the sectors, numbered from o.first_sector, pass the last
/// 32-bit sector number (later IVs would repeat earlier ones).
uint64_t whole_sectors(const std::string& path, uint64_t size, const disk_options& o);

/// Takes the image lock on fd (flock: shared for readers, exclusive for writers, held
/// by the open file until its last descriptor closes). Throws failure naming path when
/// another process holds a lock that conflicts.
void lock_image(int fd, const std::string& path, bool exclusive);

/// Page-aligned memory kept out of swap (mlock) and out of core dumps where the system
/// allows, wiped and returned when destroyed.
class locked_memory {
 public:
  explicit locked_memory(std::size_t bytes);
  ~locked_memory();
  locked_memory(const locked_memory&) = delete;
  locked_memory& operator=(const locked_memory&) = delete;
  uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  /// False when mlock was refused (RLIMIT_MEMLOCK).
  bool locked() const { return locked_; }
  /// Locks the pages again: a child made by fork inherits no memory locks.
  bool relock();

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;
  bool locked_ = false;
};

/// A key context built by the table's set_key in locked memory; cleared with the
/// table's clear_key and wiped when destroyed. The transforms only read it, so any
/// number of threads may use it at once.
class disk_key_context {
 public:
  disk_key_context(const disk_algorithm& a, const secret_bytes& key);
  ~disk_key_context();
  disk_key_context(const disk_key_context&) = delete;
  disk_key_context& operator=(const disk_key_context&) = delete;
  const uint8_t* data() const { return memory_.data(); }
  locked_memory& memory() { return memory_; }

 private:
  decltype(disk_alg_ops::clear_key) clear_;
  locked_memory memory_;
};

}  // namespace qel::cli

#endif
