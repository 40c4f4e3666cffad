// The known-answer file reader refuses what it does not expect, naming file and line.
#include "support/vector_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using qel::test::vector_file;
using qel::test::vector_file_error;

// Writes text to a file of its own and removes it afterwards.
class TempFile {
 public:
  // Mkstemp replaces the six X characters in place, so the string must be writable and path_ is
  // taken from it only after the call. A failed creation is recorded by EXPECT_GE and the write is
  // skipped.
  explicit TempFile(const std::string& text) {
    std::string name = (std::filesystem::temp_directory_path() / "qel-vectors-XXXXXX").string();
    const int fd = mkstemp(name.data());
    EXPECT_GE(fd, 0);
    path_ = name;
    // Written through the descriptor: on Windows mkstemp opens the file for this
    // descriptor alone.
    if (std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  // The file lives as long as this object, so path() must not be opened after the scope ends.
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(VectorFile, ReadsRecordsWithTheirHeadersAndLines) {
  TempFile f(
      "# comment\n"
      "[L = 32]\n"
      "\n"
      "Len = 8\n"
      "Msg = d3\n"
      "MD = 28\n"
      "\n"
      "Len = 0\n"
      "Msg =\n"
      "MD = e3 b0\n");
  // The second argument holds the key names of a record, the third the header names the file may
  // use.
  const vector_file file(f.path(), {{"Len", "Msg", "MD"}}, {"L"});
  ASSERT_EQ(file.records().size(), 2u);
  const auto& first = file.records()[0];
  EXPECT_EQ(first.where(), f.path() + ":4");
  EXPECT_EQ(first.number("Len"), 8u);
  EXPECT_EQ(first.hex("Msg"), std::vector<uint8_t>{0xd3});
  // A header's value is looked up through the record just like one of its own keys.
  EXPECT_EQ(first.text("L"), "32");
  const auto& second = file.records()[1];
  EXPECT_EQ(second.where(), f.path() + ":8");
  // A key with nothing after the equals sign is an empty byte string, not an error.
  EXPECT_TRUE(second.hex("Msg").empty());
  // Spaces between hex bytes are accepted.
  EXPECT_EQ(second.hex("MD"), (std::vector<uint8_t>{0xe3, 0xb0}));
}

TEST(VectorFile, RefusesWhatItDoesNotExpect) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;  // after "path:"
  };
  const Case cases[] = {
      {"missing key", "a = 1\nb = 2\n\na = 3\n", "4: missing b"},
      {"unknown key", "a = 1\nb = 2\nc = 3\n", "3: unknown c"},
      {"repeated key", "a = 1\na = 2\n", "2: repeated key a"},
      {"not key = value", "a = 1\nb: 2\n", "2: not a 'key = value' line"},
      {"unknown header", "[X = 1]\na = 1\nb = 2\n", "1: unknown header X"},
      {"malformed header", "[L = 32\na = 1\nb = 2\n", "1: not a '[key = value]' header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile f(c.text);
    try {
      // Construction parses the whole file, so each of these errors must come from here and not
      // from a later access.
      vector_file file(f.path(), {{"a", "b"}}, {"L"});
      ADD_FAILURE() << "no error";
    } catch (const vector_file_error& e) {
      EXPECT_EQ(std::string(e.what()), f.path() + ":" + c.error);
    }
  }
}

TEST(VectorFile, BadValuesNameTheRecord) {
  TempFile f("a = 1x\nb = twelve\n");
  // Construction accepts these values, since they are converted only when hex() or number() asks
  // for them.
  const vector_file file(f.path(), {{"a", "b"}});
  const auto& r = file.records()[0];
  EXPECT_THROW(r.hex("a"), vector_file_error);
  EXPECT_THROW(r.number("b"), vector_file_error);
  EXPECT_THROW(r.text("c"), vector_file_error);
  // EXPECT_THROW above already proves that this throws; the second call is there to compare the
  // message.
  try {
    r.hex("a");
  } catch (const vector_file_error& e) {
    EXPECT_EQ(std::string(e.what()), f.path() + ":1: a is not hex");
  }
  EXPECT_THROW(vector_file("/nonexistent/qel-vectors", {{"a"}}), vector_file_error);
}

}  // namespace
