// The journal of an in-place disk transformation: what lets a run that ends at any
// instant (a kill, a crash, a power loss) be finished by running the same command
// again, with every sector transformed exactly once.
//
// The image is rewritten chunk by chunk. Before a chunk is overwritten, the
// ciphertext side of it (the new contents when encrypting, the old when decrypting)
// goes into one of two record slots, with a sequence number and a SHA-256 checksum,
// and is flushed. Then the chunk is written to the image and the image flushed.
// Record n+1 is written only after chunk n is durable, so the newest record whose
// checksum holds names the only chunk that may be torn; everything before it is
// done, everything after it untouched. The record holds ciphertext only: the
// journal tells nothing the image itself will not show, and holds no key.
#ifndef QEL_TOOLS_QEL_DISK_JOURNAL_H
#define QEL_TOOLS_QEL_DISK_JOURNAL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qel::cli {

/// What a journal belongs to: a later run continues it only when all of this agrees.
struct journal_binding {
  bool encrypt = true;
  bool multipass = false;
  uint32_t alg_id = 0;
  uint32_t sector_size = 0;
  uint32_t first_sector = 0;
  uint32_t chunk_sectors = 0;  ///< sectors per record; a later run takes the journal's
  uint64_t image_size = 0;
  uint64_t image_file_id =
      0;  ///< inode number (file index on Windows) of a regular image, 0 for a block device
  uint64_t start_sector = 0;   ///< where the run began (--resume); informative
  uint8_t key_check[32] = {};  ///< HMAC-SHA-256 of a fixed label under the key
};

/// The key check value: HMAC-SHA-256 keyed with the disk key over a fixed label. It
/// tells keys apart and, the key being random, gives nothing to search with.
void journal_key_check(const uint8_t* key, std::size_t n, uint8_t out[32]);

/// What differs between a journal's binding and the run that found it, in words
/// ("direction: the journal's is decryption"); empty when it may continue.
std::string binding_difference(const journal_binding& journal, const journal_binding& run);

struct journal_record {
  uint64_t sequence = 0;
  uint64_t start_sector = 0;  ///< index in the image
  uint32_t sectors = 0;
};

class disk_journal {
 public:
  /// Creates the journal (mode 0600, refusing an existing file or link), writes the
  /// binding and flushes it and its folder before the image is touched.
  static std::unique_ptr<disk_journal> create(const std::string& path, const journal_binding& binding);
  /// The journal at path, or none when no file is there. A file that is no journal,
  /// or whose binding block is damaged, is refused (failure naming it).
  static std::unique_ptr<disk_journal> open_existing(const std::string& path);
  ~disk_journal();
  disk_journal(const disk_journal&) = delete;
  disk_journal& operator=(const disk_journal&) = delete;

  const journal_binding& binding() const { return binding_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  /// The newest record whose checksum holds, its sectors' bytes copied to data
  /// (room for chunk_sectors sectors); none before the first record.
  std::optional<journal_record> newest(uint8_t* data) const;
  /// Writes record r with n bytes of data into slot r.sequence % 2 and flushes it.
  void write(const journal_record& r, const uint8_t* data, std::size_t n);
  /// Removes the journal once the image is complete and flushed; the folder is flushed.
  void remove();

 private:
  disk_journal(std::string path, int fd, const journal_binding& binding);
  uint64_t slot_offset(uint64_t slot) const;
  std::string path_;
  int fd_ = -1;
  journal_binding binding_;
};

/// Flushes the folder that holds path (making a create or unlink there durable).
void sync_folder_of(const std::string& path);

}  // namespace qel::cli

#endif
