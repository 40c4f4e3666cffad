// The trailer tool, qel integrity, run as a command: files it stamps verify with the
// library and carry the MAC that OpenSSL's HMAC recomputes; bad arguments and
// unreadable files fail with a message and a non-zero exit code and leave the file
// as it was.
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assurance/integrity_check.h"
#include "integrity_fixtures.h"
#include "support/hex.h"
#include "support/run_program.h"

namespace {

using qel::integrity_range;
using qel::integrity_trailer;
using qel::test::bytes;
using qel::test::random_bytes;
using qel::test::read_file;
using qel::test::ScratchDir;

// Runs the stamping tool as a child process on scratch files and judges it by exit status, printed
// text and the bytes left on disk. Stamped files are read back, their trailer decoded, and the
// result compared with a MAC computed by OpenSSL and with the library's own verification. The
// failure tests compare the file with its original bytes and count directory entries, so a stray
// temporary file shows up. The tool's output is therefore captured outside the scratch directory.
struct ToolRun {
  int status;
  std::string output;  // stdout and stderr together
};

// Runs qel integrity ARGS...
ToolRun run_tool(const ScratchDir& dir, const std::vector<std::string>& args) {
  const auto out = dir.path().parent_path() / (dir.path().filename().string() + ".out");
  std::vector<std::string> command = {"integrity"};
  command.insert(command.end(), args.begin(), args.end());
  const int status = qel::test::run_program(QEL_STAMP_PATH, command, out);
  EXPECT_NE(status, -1) << "cannot run " << QEL_STAMP_PATH;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::filesystem::remove(out);
  return {status, text.str()};
}

integrity_trailer trailer_of(const bytes& file) {
  // The trailer is the last integrity_trailer::size bytes. The file must be at least that long, or
  // the pointer falls before its start, so callers check the status or size of a stamping first.
  return integrity_trailer::decode(file.data() + file.size() - integrity_trailer::size);
}

uint32_t library_verifies(const std::filesystem::path& p) {
  auto* check = new QEL_integrity_check();
  const uint32_t result = check->verify_file(qel::test::narrow_path(p).c_str());
  check->release();
  return result;
}

TEST(IntegrityTool, DefaultStampCoversTheWholeFileWithA32ByteMac) {
  ScratchDir dir;
  const bytes original = random_bytes(70000, 40);
  const auto path = dir.file("module.bin", original);
  // Permissions unlike the usual default, so that the check further down shows the tool carried
  // them over to the stamped file.
  std::filesystem::permissions(path, std::filesystem::perms(0640));

  const ToolRun signed_run = run_tool(dir, {"sign", path.string()});
  ASSERT_EQ(signed_run.status, 0) << signed_run.output;
  const bytes stamped = read_file(path);
  // 70000 bytes of content and a 252-byte trailer make 70252; the next check shows that the
  // content itself did not move or change.
  ASSERT_EQ(stamped.size(), original.size() + 252);
  EXPECT_TRUE(std::equal(original.begin(), original.end(), stamped.begin()));
  const integrity_trailer t = trailer_of(stamped);
  EXPECT_EQ(std::memcmp(stamped.data() + original.size(), integrity_trailer::magic, 16), 0);
  EXPECT_EQ(t.trailer_size, 252u);
  EXPECT_EQ(t.version, 1u);
  EXPECT_EQ(t.mac_length, 32u);
  ASSERT_EQ(t.range_count, 1u);
  EXPECT_EQ(t.ranges[0].offset, 0u);
  EXPECT_EQ(t.ranges[0].length, original.size());
  EXPECT_EQ(bytes(t.mac, t.mac + 32), qel::test::openssl_integrity_mac(original, {{0, 70000}}, 32));
  // A MAC shorter than the 64-byte field leaves the rest of the field zero.
  EXPECT_EQ(bytes(t.mac + 32, t.mac + 64), bytes(32, 0));
#if !defined(_WIN32)  // Windows files carry access control lists, not permission bits
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
#endif

  EXPECT_EQ(library_verifies(path), 1u);
  const ToolRun verified = run_tool(dir, {"verify", path.string()});
  EXPECT_EQ(verified.status, 0) << verified.output;
  // The key appears in no output.
  EXPECT_EQ(signed_run.output.find(qel::test::to_hex(qel::integrity_key, 32)), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary file left";
}

TEST(IntegrityTool, RangesAndMacLengthFromTheCommandLine) {
  ScratchDir dir;
  const bytes original = random_bytes(30000, 41);
  const std::vector<integrity_range> ranges = {{0, 100}, {200, 20000}, {150, 0}, {0x10, 0x20}};
  for (uint32_t m : {1u, 16u, 32u}) {
    std::string name = "m";  // built by appending: GCC 12 warns falsely on "m" + string at -O3
    name += std::to_string(m);
    name += ".bin";
    const auto path = dir.file(name, original);
    const ToolRun r = run_tool(dir, {"sign", "--mac-length", std::to_string(m), "--range", "0:100", "--range",
                                     "200:20000", "--range", "150:0", "--range", "0x10:0x20", path.string()});
    ASSERT_EQ(r.status, 0) << r.output;
    bytes stamped = read_file(path);
    const integrity_trailer t = trailer_of(stamped);
    ASSERT_EQ(t.mac_length, m);
    ASSERT_EQ(t.range_count, 4u);
    EXPECT_EQ(bytes(t.mac, t.mac + m), qel::test::openssl_integrity_mac(original, ranges, m)) << m;
    EXPECT_EQ(library_verifies(path), 1u) << m;

    stamped[150] ^= 1;  // outside every range
    dir.file(path.filename().string(), stamped);
    EXPECT_EQ(library_verifies(path), 1u) << m;
    // Bytes outside the signed ranges: no plain "verified" unless asked for.
    EXPECT_EQ(run_tool(dir, {"verify", path.string()}).status, 1);
    EXPECT_EQ(run_tool(dir, {"verify", "--allow-unsigned-bytes", path.string()}).status, 0);
    stamped[20199] ^= 1;  // last byte of the second range
    dir.file(path.filename().string(), stamped);
    EXPECT_EQ(library_verifies(path), 0u) << m;
    const ToolRun failed = run_tool(dir, {"verify", path.string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("does not verify"), std::string::npos) << failed.output;
  }
}

TEST(IntegrityTool, FailuresLeaveTheFileUntouched) {
  ScratchDir dir;
  const bytes original = random_bytes(1000, 42);
  const auto path = dir.file("module.bin", original);
  const auto empty = dir.file("empty.bin", {});
  std::vector<std::string> twenty_one = {"sign"};
  for (int i = 0; i < 21; ++i) {
    twenty_one.insert(twenty_one.end(), {"--range", "0:1"});
  }
  twenty_one.push_back(path.string());
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{}, 2, "A subcommand is required"},
      {{"stamp", path.string()}, 2, "A subcommand is required"},
      {{"sign"}, 2, "FILE is required"},
      {{"sign", "--mac-length", "0", path.string()}, 2, "not in range 1 to 32"},
      {{"sign", "--mac-length", "33", path.string()}, 2, "not in range 1 to 32"},
      {{"sign", "--mac-length", "64", path.string()}, 2, "not in range 1 to 32"},
      {{"sign", "--mac-length", "12x", path.string()}, 2, "not in range 1 to 32"},
      {{"sign", "--mac-length"}, 2, "--mac-length"},
      {{"sign", "--range", "10", path.string()}, 2, "OFFSET:LENGTH"},
      {{"sign", "--range", "-1:5", path.string()}, 2, "OFFSET:LENGTH"},
      {{"sign", "--range", "0:4294967296", path.string()}, 2, "OFFSET:LENGTH"},
      {{"sign", "--range", "990:11", path.string()}, 2, "lies beyond"},
      {{"sign", "--range", "4294967295:1", path.string()}, 2, "lies beyond"},
      {twenty_one, 2, "at most 20 ranges"},
      {{"sign", "--bogus", path.string()}, 2, "not expected: --bogus"},
      {{"sign", path.string(), path.string()}, 2, "not expected"},
      {{"sign", (dir.path() / "missing.bin").string()}, 3, "cannot open"},
      {{"sign", dir.path().string()}, 3, "not a regular file"},
      {{"sign", empty.string()}, 3, "is empty"},
      {{"verify"}, 2, "FILE is required"},
      {{"verify", (dir.path() / "missing.bin").string()}, 3, "cannot open"},
      {{"verify", path.string()}, 1, "does not verify"},
      {{"verify", empty.string()}, 1, "does not verify"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool(dir, c.args);
    std::string joined;
    for (const auto& a : c.args) {
      joined += a + " ";
    }
    EXPECT_EQ(r.status, c.status) << joined << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << joined << "\n" << r.output;
    EXPECT_EQ(read_file(path), original) << joined;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << joined;
  }
}

// A write that fails half-way (the file size limit stops the trailer after 100 of
// its bytes) leaves the original as it was and no temporary file behind. qel ends
// by SIGXFSZ there (its handler removes a named temporary file, then the signal's
// default action runs), whatever the disposition it inherited.
#if defined(_WIN32)
// Windows has no per-process file size limit with which to fail a write half-way.
TEST(IntegrityTool, AWriteFailingHalfWayLeavesTheOriginal) { GTEST_SKIP() << "needs RLIMIT_FSIZE (POSIX)"; }
#else
TEST(IntegrityTool, AWriteFailingHalfWayLeavesTheOriginal) {
  ScratchDir dir;
  const bytes original = random_bytes(1000, 43);
  const auto path = dir.file("module.bin", original);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlimit small{1100, saved.rlim_max};
  void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // inherited: write() fails with EFBIG
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int status = qel::test::run_program(QEL_STAMP_PATH, {"integrity", "sign", path.string()});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);
  EXPECT_EQ(status, -1) << "not ended by a signal";
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "temporary file left";
}
#endif

TEST(IntegrityTool, StampingASymbolicLinkStampsItsTarget) {
  ScratchDir dir;
  const auto path = dir.file("real.bin", random_bytes(500, 44));
  std::error_code ec;
  // The error_code form does not throw, so a refusal can become a skip on Windows and a failure
  // elsewhere.
  std::filesystem::create_symlink(path, dir.path() / "link.bin", ec);
#if defined(_WIN32)
  if (ec) {
    GTEST_SKIP() << "creating a symbolic link needs a privilege on Windows: " << ec.message();
  }
#endif
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_EQ(run_tool(dir, {"sign", (dir.path() / "link.bin").string()}).status, 0);
  // A tool that renamed its new file over the given path would put a regular file in place of the
  // link and leave the target unstamped.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.bin"));
  EXPECT_EQ(library_verifies(path), 1u);
}

}  // namespace
