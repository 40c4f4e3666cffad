// Files as the subcommands use them: whole inputs read with a size limit, outputs
// written to a temporary file beside the target and renamed into place only when
// complete, and byte strings that hold secrets wiped when they go.
#ifndef QEL_TOOLS_QEL_FILE_IO_H
#define QEL_TOOLS_QEL_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace qel::cli {

/// Overwrites n bytes at p with zeros in a way the optimiser keeps.
void wipe(void* p, std::size_t n) noexcept;

/// A byte string that is wiped when destroyed (keys, passwords, private keys).
class secret_bytes {
 public:
  secret_bytes() = default;
  explicit secret_bytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  secret_bytes(secret_bytes&& other) noexcept = default;
  secret_bytes& operator=(secret_bytes&& other) noexcept;
  ~secret_bytes() { wipe(bytes_.data(), bytes_.size()); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

/// The whole content of path ("-": standard input). Inputs larger than limit bytes
/// are refused. Failures throw failure (exit 3) naming the file and the cause.
/// A file, or standard input for "-", opened for reading: refused when it is a
/// directory; a regular file is advised for sequential reading. Closed when
/// destroyed (standard input stays open).
class input_file {
 public:
  explicit input_file(const std::string& path);
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  int fd() const { return file_.fd; }
  /// The path, or "standard input".
  const std::string& name() const { return name_; }
  const struct stat& status() const { return status_; }

 private:
  // Closes what it opened, also when the constructor throws.
  struct descriptor {
    int fd = -1;
    bool owned = false;
    ~descriptor();
  };
  std::string name_;
  descriptor file_;
  struct stat status_ {};
};

std::vector<uint8_t> read_input(const std::string& path, uint64_t limit);

/// A key file: exactly its bytes, refused unless its size is one of [min, max].
secret_bytes read_key_file(const std::string& path, std::size_t min, std::size_t max);

/// An output file that appears complete or not at all. The constructor creates an
/// unnamed file (O_TMPFILE) in the target's folder, mode 0600; commit() flushes it,
/// gives it its final mode and links it in: at the target's name when none is there,
/// else under a hidden name that is at once renamed over the target. However the process ends before
/// commit(), nothing is left under any name. Where the file system has no unnamed files, the temporary file
/// has a hidden name from the start, removed when the object is destroyed uncommitted or the process is ended
/// by SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGXFSZ (not by SIGKILL or a power loss). The target is as it was
/// until the rename. "-" writes to standard output instead (no atomicity there). On Windows
/// (output_file_win32.cpp) the temporary file has a hidden name, no sharing and its delete disposition set
/// until commit(), which moves it over the target with MoveFileExW: however the process ends before, it goes.
class output_file {
 public:
  /// private_file: the final mode stays 0600 (keys); otherwise 0666 less the umask.
  output_file(const std::string& path, bool private_file = false);
  ~output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  void write(const uint8_t* data, std::size_t n);
  void write(const std::vector<uint8_t>& data) { write(data.data(), data.size()); }
  void write(std::string_view text) { write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); }
  /// pwrite at an offset of the temporary file (for writers that fill it out of order).
  void write_at(uint64_t offset, const uint8_t* data, std::size_t n);
  void commit();
  /// commit() without changing the mode the caller gave the file (through fd()).
  void commit_keeping_mode();
  const std::string& path() const { return path_; }
  /// The descriptor written to (standard output's for "-").
  int fd() const { return fd_; }

 private:
  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  bool to_stdout_ = false;
  bool private_ = false;
  void finish(bool set_mode);
  bool link_unnamed();
  int slot_ = -1;
};

/// Removes the temporary files of every open output_file and ends the process with
/// the conventional status when one of SIGINT, SIGTERM or SIGHUP arrives. Call once.
void install_interrupt_cleanup();

/// While deferred, an interrupting signal is only recorded: the work in progress
/// polls interrupt_signal() and stops at a point of its choosing.
void defer_interrupts(bool deferred);
/// The signal that arrived while interrupts were deferred, 0 if none.
int interrupt_signal();
/// Ends the process as that signal would have (after the caller's report).
[[noreturn]] void end_by_signal(int signal_number);

/// Writes all of data to fd, retrying after EINTR and short writes.
bool write_all(int fd, const uint8_t* data, std::size_t n);
/// Reads exactly n bytes at offset; false on error or end of file (errno EIO then).
bool read_exact_at(int fd, uint64_t offset, uint8_t* data, std::size_t n);
/// pwrite of all n bytes at offset.
bool write_all_at(int fd, uint64_t offset, const uint8_t* data, std::size_t n);

/// Hexadecimal digits (either case, even count) to bytes; throws a usage failure
/// naming the option on anything else.
std::vector<uint8_t> parse_hex(std::string_view text, const std::string& option);
std::string to_hex(const uint8_t* data, std::size_t n);

/// Opens path (flags: O_RDONLY or O_RDWR) for a job that needs a regular file, or a
/// block device when block_device_too. The open itself does not block (O_NONBLOCK,
/// cleared again afterwards), so a FIFO is refused at once; so are directories,
/// sockets and character devices. Throws failure (exit 3) naming the file.
int open_checked(const std::string& path, int flags, bool block_device_too = false);

/// Overwrites 256 KiB of the stack below the caller's frame, where calls that have
/// returned (the key file's read, a key setup, the sector functions) may have left
/// key bytes, and zeroes the vector registers (x86-64), which may hold them too.
void scrub_stack() noexcept;

}  // namespace qel::cli

#endif
