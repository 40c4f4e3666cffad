// Test support: a strict reader of known-answer files.
//
// A file is records of "key = value" lines separated by blank lines. Lines starting
// with '#' are comments; "[key = value]" lines are headers that hold for the records
// after them (the SHAVS and CAVP response files). The test names the shapes a record
// may take (its exact set of keys) and the header keys it knows; any other key, a
// missing key, a repeated key, a malformed line or bad hex is an error that names the
// file and the line, and fails the test.
#ifndef QEL_TEST_SUPPORT_VECTOR_FILE_H
#define QEL_TEST_SUPPORT_VECTOR_FILE_H

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qel::test {

/// A malformed file or record; what() starts with "file:line: ".
struct vector_file_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class vector_record {
 public:
  /// "file:line" of the record's first line, for failure messages.
  const std::string& where() const noexcept { return where_; }
  /// The value of a key of the record (or of a header in force); throws
  /// vector_file_error when the record has no such key.
  const std::string& text(const std::string& key) const;
  /// The value as hex bytes (blanks skipped); throws vector_file_error when it is
  /// not hex.
  std::vector<uint8_t> hex(const std::string& key) const;
  /// The value as a decimal number.
  uint64_t number(const std::string& key) const;
  bool has(const std::string& key) const noexcept;

 private:
  friend class vector_file;
  std::string where_;
  std::map<std::string, std::string> fields_;
  std::map<std::string, int> lines_;
};

class vector_file {
 public:
  using shape = std::vector<std::string>;

  /// Reads the whole file; throws vector_file_error on the first error.
  vector_file(const std::string& path, std::vector<shape> shapes, std::vector<std::string> header_keys = {});

  const std::vector<vector_record>& records() const noexcept { return records_; }

 private:
  std::vector<vector_record> records_;
};

/// The path of a file in the test program's data folder (QEL_TEST_DATA_DIR of the
/// test program that includes this).
inline std::string data_file(const std::string& name) {
#if defined(QEL_TEST_DATA_DIR)
  return std::string(QEL_TEST_DATA_DIR) + "/" + name;
#else
  return name;
#endif
}

}  // namespace qel::test

#endif
