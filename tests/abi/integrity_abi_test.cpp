// The integrity check as a caller of the shipped library sees it: files stamped by
// the trailer tool, the library's own module file among them, verify through the
// exported function, by path (narrow and UTF-16) and through the caller's own reader.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library.h"
#include "support/run_program.h"
#include "support/scratch_dir.h"

namespace {

// Owns a directory for one test and removes it with all its contents when the test ends, including
// after a failed ASSERT, which returns early.
class Scratch {
 public:
  Scratch() : dir_(qel::test::make_scratch_directory("qel-abi-")) {}
  ~Scratch() {
    // The overload with an error code is used so that a file that can't be deleted doesn't throw
    // from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The empty braces are the end-of-stream iterator. A file that can't be opened gives an empty
  // vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const std::filesystem::path& p, const std::vector<uint8_t>& data) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the tool or the library opens it.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

int stamp(const std::filesystem::path& file) {
  const std::u8string path = file.u8string();
  return qel::test::run_program(QEL_STAMP_PATH,
                                {"integrity", "sign", "--force", std::string(path.begin(), path.end())});
}

// A reader implemented on the caller's side over bytes in memory. It lives on the test's stack, so
// add_ref and release do nothing and the library's references never end its life.
class BytesReader : public QELi_integrity_reader {
 public:
  explicit BytesReader(std::vector<uint8_t> data) : data_(std::move(data)) {}
  int32_t add_ref() override { return 1; }
  void release() override {}
  uint32_t read_at(uint32_t offset, uint32_t length, uint8_t* buffer) override {
    // Stands for a device that fails while being read, with the exception starting in the caller's
    // code and passing into the library's.
    if (throws) {
      throw std::runtime_error("device gone");
    }
    // The sum is made in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and
    // pass the test. A read is all or nothing, so a range that goes past the end leaves the buffer
    // untouched.
    if (uint64_t{offset} + length > data_.size()) {
      return 0;
    }
    std::memcpy(buffer, data_.data() + offset, length);
    return 1;
  }
  uint32_t total_size() override { return static_cast<uint32_t>(data_.size()); }
  bool throws = false;

 private:
  std::vector<uint8_t> data_;
};

TEST(AbiIntegrity, OneSharedCheckWhoseKnownAnswerTestsPass) {
  qel_abi::Tree tree;
  auto first = tree.get<QELi_integrity_check>(qel::names::integrity_check);
  auto second = tree.get<QELi_integrity_check>(qel::names::integrity_check);
  ASSERT_TRUE(first);
  // The tree hands out one shared object, so equal pointers are expected, not merely equal
  // behaviour.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->hmac_self_test(), 1u);
  EXPECT_EQ(dynamic_cast<QELi_integrity_check*>(static_cast<QELi_instance*>(first.get())), first.get());
}

TEST(AbiIntegrity, FilesStampedByTheToolVerify) {
  qel_abi::Tree tree;
  auto check = tree.get<QELi_integrity_check>(qel::names::integrity_check);
  ASSERT_TRUE(check);
  Scratch scratch;
  std::mt19937 rng(50);
  std::vector<uint8_t> module(40000);
  for (auto& b : module) {
    b = static_cast<uint8_t>(rng());
  }
  const auto path = scratch.dir() / u"module \u00E9-\u20AC.bin";
  write_all(path, module);
  EXPECT_EQ(check->verify_file_w(path.u16string().c_str()), 0u) << "not stamped yet";
  ASSERT_EQ(stamp(path), 0);

  EXPECT_EQ(check->verify_file(qel::test::narrow_path(path).c_str()), 1u);
  EXPECT_EQ(check->verify_file_w(path.u16string().c_str()), 1u);
  BytesReader reader(read_all(path));
  EXPECT_EQ(check->verify_reader(&reader), 1u);
  // A reader that throws counts as a failed read. The Windows DLL catches what MSVC
  // callers throw (tests/msvc); the GNU exception of a MinGW-built reader cannot
  // enter a module with its own C++ run-time.
  if (qel_abi::catches_library_exceptions) {
    reader.throws = true;
    EXPECT_EQ(check->verify_reader(&reader), 0u);
  }

  std::vector<uint8_t> changed = read_all(path);
  changed[12345] ^= 0x01;
  write_all(path, changed);
  EXPECT_EQ(check->verify_file(qel::test::narrow_path(path).c_str()), 0u);
  BytesReader changed_reader(changed);
  EXPECT_EQ(check->verify_reader(&changed_reader), 0u);

  EXPECT_EQ(check->verify_file(nullptr), 0u);
  EXPECT_EQ(check->verify_file_w(nullptr), 0u);
  EXPECT_EQ(check->verify_reader(nullptr), 0u);
  EXPECT_EQ(check->verify_file(qel::test::narrow_path(scratch.dir() / "missing").c_str()), 0u);
}

// The trailer lies beyond everything the loader maps: a stamped copy of the library
// verifies and still loads. Its name is outside ASCII, as module paths may be.
TEST(AbiIntegrity, AStampedCopyOfTheLibraryVerifiesAndStillLoads) {
  qel_abi::Tree tree;
  auto check = tree.get<QELi_integrity_check>(qel::names::integrity_check);
  ASSERT_TRUE(check);
  Scratch scratch;
  const auto copy =
      scratch.dir() / (u"QelDynamicCrypto-\u00E9\u20AC" + qel_abi::library_file().extension().u16string());
  std::filesystem::copy_file(qel_abi::library_file(), copy);
  // The build stamps the shipped library; stamping it again (--force) replaces its
  // trailer.
  EXPECT_EQ(check->verify_file_w(copy.u16string().c_str()), 1u) << "the build stamps the shipped library";
  // The tool must accept a file that already has a trailer, and the result has to verify and load
  // as before.
  ASSERT_EQ(stamp(copy), 0);
  EXPECT_EQ(check->verify_file_w(copy.u16string().c_str()), 1u);
  EXPECT_TRUE(qel_abi::loads_with_entry_point(copy));

  std::vector<uint8_t> changed = read_all(copy);
  // One bit in the middle of the file is flipped, which must be enough to make the stamped copy
  // fail.
  changed[changed.size() / 2] ^= 0x80;
  write_all(copy, changed);
  EXPECT_EQ(check->verify_file_w(copy.u16string().c_str()), 0u);
}

}  // namespace
