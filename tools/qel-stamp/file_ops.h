// The platform's share of qel-stamp: reading the file to stamp, the temporary copy
// beside it and its atomic replacement, and the command line as UTF-8.
#ifndef QEL_STAMP_FILE_OPS_H
#define QEL_STAMP_FILE_OPS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qel_stamp {

/// The program's arguments in UTF-8 (on Windows from the UTF-16 command line, so
/// that no name outside the ANSI code page is lost).
std::vector<std::string> arguments(int argc, char** argv);

/// A path from UTF-8 text.
std::filesystem::path path_from_utf8(const std::string& text);

/// Opens a file for binary reading; null with errno set on failure.
std::FILE* open_for_reading(const std::filesystem::path& path);

struct file_facts {
  bool regular = false;
  uint64_t size = 0;
  unsigned mode = 0;  // permission bits to give the stamped copy (POSIX)
};

/// Facts of an open stream's file; false with errno set on failure.
bool examine(std::FILE* stream, file_facts& facts);

/// The stamped copy, created beside its target; removed unless it replaced it.
class temporary_file {
 public:
  temporary_file() = default;
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;
  ~temporary_file();

  /// Creates a new, empty file with a fresh name in the target's directory.
  bool create_beside(const std::filesystem::path& target);
  /// Appends to the copy.
  bool write_all(const uint8_t* data, std::size_t n);
  /// Reads from the copy at an offset; the next write still appends.
  bool read_exact(uint64_t offset, uint8_t* data, std::size_t n);
  /// Gives the copy the permission bits, flushes it to the disk and closes it.
  bool finish(unsigned mode);
  /// Renames the finished copy over the target, durably.
  bool replace(const std::filesystem::path& target);
  /// The copy's name, for messages.
  std::string name() const;

 private:
  std::filesystem::path path_;
  intptr_t handle_ = -1;  // a descriptor, or a Windows HANDLE
  bool open_ = false;
  bool keep_ = false;
};

}  // namespace qel_stamp

#endif
