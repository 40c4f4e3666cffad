// verify_stream closes the stream it is given on every path: streams over memory
// (fopencookie) that count their closes and can fail their seeks and reads.
#include <stdio.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "assurance/integrity_check.h"
#include "assurance/integrity_seams.h"
#include "integrity_fixtures.h"

namespace {

using qel::test::append;
using qel::test::bytes;
using qel::test::make_trailer;
using qel::test::random_bytes;

#if defined(__GLIBC__)
// Runs verify_stream over a stdio stream backed by a byte vector and checks both its result and
// that the stream is closed once. Each table row switches on at most one fault, runs the check and
// compares. The stream object holds the position, fault flags and close count, and it must outlive
// the FILE, whose callbacks reach it through the cookie pointer. A last test repeats verify_file
// on a real file to show that descriptors are given back.
struct MemoryStream {
  bytes data;
  off64_t position = 0;
  bool seek_fails = false;
  bool read_fails = false;
  int closes = 0;

  static ssize_t read(void* cookie, char* buffer, size_t size) {
    auto* s = static_cast<MemoryStream*>(cookie);
    if (s->read_fails) {
      return -1;
    }
    const off64_t left = static_cast<off64_t>(s->data.size()) - s->position;
    // At or past the end this gives 0, which stdio takes as end of file; -1 above is a read error
    // instead.
    const size_t n = left <= 0 ? 0 : std::min(size, static_cast<size_t>(left));
    std::memcpy(buffer, s->data.data() + s->position, n);
    s->position += static_cast<off64_t>(n);
    return static_cast<ssize_t>(n);
  }
  static int seek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<MemoryStream*>(cookie);
    if (s->seek_fails) {
      return -1;
    }
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? s->position
                                              : static_cast<off64_t>(s->data.size());
    // fopencookie wants the new absolute position written back through offset: with 3000 bytes,
    // SEEK_END and -252 give 2748.
    s->position = base + *offset;
    *offset = s->position;
    return 0;
  }
  static int close(void* cookie) {
    ++static_cast<MemoryStream*>(cookie)->closes;
    return 0;
  }

  std::FILE* open() {
    return fopencookie(
        this, "rb",
        cookie_io_functions_t{&MemoryStream::read, nullptr, &MemoryStream::seek, &MemoryStream::close});
  }
};

struct Path {
  const char* name;
  bool kat_fails;
  bool area_fails;
  bool seek_fails;
  bool read_fails;
  bool stamped;
  uint32_t expected;
};

class StreamPaths : public ::testing::TestWithParam<Path> {
 protected:
  void TearDown() override {
    // The seams are globals, so a fault left on would reach the next test.
    qel::seams::integrity_kat_fails = false;
    qel::seams::integrity_work_area_fails = false;
  }
};

TEST_P(StreamPaths, StreamIsClosedExactlyOnce) {
  const Path& p = GetParam();
  MemoryStream stream;
  stream.data = random_bytes(3000, 30);
  if (p.stamped) {
    // The trailer is computed before append grows the data, so its one range covers exactly the
    // 3000 original bytes.
    append(stream.data, make_trailer(stream.data, {{0, 3000}}));
  }
  // Set before construction, so it is in force for the constructor too; the stream faults wait
  // until the stream is open.
  qel::seams::integrity_kat_fails = p.kat_fails;
  auto* check = new QEL_integrity_check();
  std::FILE* file = stream.open();
  ASSERT_NE(file, nullptr);
  stream.seek_fails = p.seek_fails;
  stream.read_fails = p.read_fails;
  qel::seams::integrity_work_area_fails = p.area_fails;
  EXPECT_EQ(check->verify_stream(file), p.expected);
  // The check has closed the file by now, so the test must not call fclose itself.
  EXPECT_EQ(stream.closes, 1);
  check->release();
}

// Each fault row is stamped, so its 0 comes from the fault and not from a missing trailer.
const Path paths[] = {
    {"verified", false, false, false, false, true, 1},
    {"no_trailer", false, false, false, false, false, 0},
    {"known_answer_tests_fail", true, false, false, false, true, 0},
    {"work_area_not_allocated", false, true, false, false, true, 0},
    {"seek_fails", false, false, true, false, true, 0},
    {"reads_fail", false, false, false, true, true, 0},
};

INSTANTIATE_TEST_SUITE_P(Paths, StreamPaths, ::testing::ValuesIn(paths),
                         [](const ::testing::TestParamInfo<Path>& param_info) {
                           return std::string(param_info.param.name);
                         });
#else
// The streams over memory with failing seeks and reads are glibc's fopencookie; the
// C run-time of Windows has no such streams. The test below closes real files.
TEST(StreamPaths, StreamIsClosedExactlyOnce) { GTEST_SKIP() << "needs glibc's fopencookie"; }
#endif

TEST(StreamPaths, FileOpenedByVerifyFileIsClosed) {
  // Every path of verify_file goes through verify_stream; a process that verifies
  // many files does not run out of descriptors.
  qel::test::ScratchDir dir;
  bytes data = random_bytes(500, 31);
  append(data, make_trailer(data, {{0, 500}}));
  const auto path = dir.file("m.bin", data);
  auto* check = new QEL_integrity_check();
  // With a limit of 1024 open files, one leaked descriptor a pass would fail long before pass
  // 5000.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(check->verify_file(qel::test::narrow_path(path).c_str()), 1u) << i;
  }
  check->release();
}

}  // namespace
