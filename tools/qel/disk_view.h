// The decrypted view of an encrypted disk image: reads and writes at any offset and
// length, turned into whole-sector reads and writes of the image.
//
// A read decrypts the sectors it touches in a locked buffer and hands the caller the
// bytes it asked for. A write re-encrypts exactly the sectors it touches: a partial
// first or last sector is read and decrypted first (read-modify-write), every sector
// of the write is encrypted in one buffer, and the image receives them with one pwrite
// of whole sectors. The image never sees plaintext, and nothing is written between a
// sector's old and its new ciphertext.
//
// Any number of threads may call at once: they share the read-only key context, each
// request has a buffer of its own, and requests whose sector ranges overlap wait for
// each other when one of them writes (so a read-modify-write cannot lose a concurrent
// write to the same sector, and no read decrypts a sector while it is rewritten).
#ifndef QEL_TOOLS_QEL_DISK_VIEW_H
#define QEL_TOOLS_QEL_DISK_VIEW_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "disk_algorithm.h"

namespace qel::cli {

/// Sector ranges held by requests in flight: a writer excludes every overlapping
/// request, readers share.
class sector_range_lock {
 public:
  class hold {
   public:
    hold(sector_range_lock& lock, std::size_t slot) : lock_(lock), slot_(slot) {}
    ~hold() { lock_.release(slot_); }
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;

   private:
    sector_range_lock& lock_;
    std::size_t slot_;
  };
  /// Waits until no request holding an overlapping range conflicts, then holds
  /// sectors first to last (inclusive).
  [[nodiscard]] std::unique_ptr<hold> acquire(uint64_t first, uint64_t last, bool write);

 private:
  struct range {
    uint64_t first = 0, last = 0;
    bool write = false, used = false;
  };
  void release(std::size_t slot);
  std::mutex mutex_;
  std::condition_variable released_;
  std::vector<range> held_;
};

class disk_view {
 public:
  struct layout {
    uint32_t sector_size = 512;
    uint32_t first_sector = 0;  ///< the IV number of the image's first sector
    bool multipass = false;
    uint64_t size = 0;  ///< bytes of the image, a whole number of sectors
  };

  /// fd: the image, open for reading (and writing unless read-only); context: built
  /// for a's table; max_request: the largest read or write that will be asked for.
  disk_view(int fd, const disk_algorithm& a, const uint8_t* context, const layout& l,
            std::size_t max_request);
  ~disk_view();
  disk_view(const disk_view&) = delete;
  disk_view& operator=(const disk_view&) = delete;

  uint64_t size() const { return layout_.size; }

  /// Decrypts bytes [offset, offset + length) (cut at the end of the image) and calls
  /// deliver with them; the buffer is wiped when deliver returns. Answers 0 or an
  /// errno value (EINVAL for more than max_request bytes).
  int read(uint64_t offset, std::size_t length,
           const std::function<void(const uint8_t*, std::size_t)>& deliver);
  /// Writes length bytes of data at offset. Answers the number of bytes written (cut at
  /// the end of the image) or a negative errno value (-ENOSPC at or past the end).
  long write(uint64_t offset, const uint8_t* data, std::size_t length);
  /// fdatasync (data_only) or fsync of the image. Answers 0 or an errno value.
  int sync(bool data_only);

  /// False when a buffer could not be locked in memory (reported once by the caller).
  bool buffers_locked() const;
  /// Locks every buffer again (after fork).
  void relock();

 private:
  locked_memory* take_buffer();
  void give_back(locked_memory* buffer, std::size_t used);
  void crypt(bool encrypt, uint64_t sector, uint64_t count, uint8_t* data) const;
  int read_sectors(uint64_t sector, uint64_t count, uint8_t* data) const;

  int fd_;
  disk_alg_ops ops_;
  const uint8_t* context_;
  layout layout_;
  std::size_t max_request_;
  std::size_t buffer_bytes_;
  sector_range_lock ranges_;
  mutable std::mutex pool_mutex_;
  std::vector<std::unique_ptr<locked_memory>> all_buffers_;
  std::vector<locked_memory*> free_buffers_;
  bool all_locked_ = true;
};

}  // namespace qel::cli

#endif
