// The integrity check: the trailer rules, the search from the end, the ranges and
// the MAC, through callers' readers and through files alike.
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assurance/integrity_check.h"
#include "assurance/integrity_seams.h"
#include "assurance/integrity_verify.h"
#include "integrity_fixtures.h"
#include "support/factory_tree.h"

namespace {

using qel::integrity_range;
using qel::integrity_trailer;
using qel::test::append;
using qel::test::bytes;
using qel::test::make_trailer;
using qel::test::MemoryReader;
using qel::test::random_bytes;
using qel::test::ScratchDir;

// Owns the one reference that new gives and releases it at scope end. Do not copy a Check: both
// copies would release that same reference.
struct Check {
  QEL_integrity_check* c = new QEL_integrity_check();
  ~Check() { c->release(); }
  QEL_integrity_check* operator->() const { return c; }
};

// A module of 1000 bytes, stamped over all of them, with one field of the trailer
// or one byte of the file changed by `edit` before the trailer is written.
bytes stamped(const std::function<void(bytes&, integrity_trailer&)>& edit = {}) {
  bytes data = random_bytes(1000, 7);
  // The MAC is made before edit runs and is not made again. A changed data byte therefore no
  // longer matches it, and a changed field is the only difference from a correct trailer.
  integrity_trailer t = make_trailer(data, {{0, 1000}});
  if (edit) {
    edit(data, t);
  }
  // The trailer's 252 bytes land at offset 1000, so the file is 1252 bytes long.
  append(data, t);
  return data;
}

// One row of the table. The file is a function, so its bytes are built when the test runs and not
// while the table is initialised; expected holds for the reader and for the file on disk alike.
struct RuleCase {
  const char* name;
  std::function<bytes()> file;
  uint32_t expected;
};

// Here the MAC is made for length m from the start, unlike a trailer whose mac_length is edited
// afterwards.
bytes with_mac_length(uint16_t m) {
  bytes data = random_bytes(600, 8);
  append(data, make_trailer(data, {{0, 600}}, m));
  return data;
}

const RuleCase rule_cases[] = {
    {"correct trailer over the whole file", [] { return stamped(); }, 1},
    {"trailer size 251", [] { return stamped([](bytes&, integrity_trailer& t) { t.trailer_size = 251; }); },
     0},
    {"trailer size 253", [] { return stamped([](bytes&, integrity_trailer& t) { t.trailer_size = 253; }); },
     0},
    {"version 2", [] { return stamped([](bytes&, integrity_trailer& t) { t.version = 2; }); }, 0},
    {"version 0", [] { return stamped([](bytes&, integrity_trailer& t) { t.version = 0; }); }, 0},
    {"MAC length 0", [] { return with_mac_length(0); }, 0},
    {"MAC length 1", [] { return with_mac_length(1); }, 1},
    {"MAC length 16", [] { return with_mac_length(16); }, 1},
    {"MAC length 32", [] { return with_mac_length(32); }, 1},
    {"MAC length 33", [] { return with_mac_length(33); }, 1},
    {"MAC length 64", [] { return with_mac_length(64); }, 1},
    {"MAC length 65", [] { return with_mac_length(65); }, 0},
    {"MAC length 16, MAC bytes past it differ",
     [] {
       // The MAC was made 32 bytes long. With mac_length 16 only its first half is compared, so
       // the overwritten 48 bytes behind it must not matter.
       return stamped([](bytes&, integrity_trailer& t) {
         t.mac_length = 16;
         std::memset(t.mac + 16, 0xEE, 48);
       });
     },
     1},
    {"MAC made under another key",
     [] {
       bytes data = random_bytes(1000, 7);
       integrity_trailer t = make_trailer(data, {{0, 1000}});
       uint8_t other_key[32];
       std::memcpy(other_key, qel::integrity_key, 32);
       // One bit of the last key byte is flipped. The ranges and the data stay the same, so only
       // the key can make the answer 0.
       other_key[31] ^= 1;
       const bytes mac = qel::test::openssl_integrity_mac(data, {{0, 1000}}, 32, other_key, 32);
       std::memcpy(t.mac, mac.data(), 32);
       append(data, t);
       return data;
     },
     0},
    {"last counted MAC byte differs",
     [] { return stamped([](bytes&, integrity_trailer& t) { t.mac[31] ^= 1; }); }, 0},
    {"byte inside the range changed",
     [] { return stamped([](bytes& d, integrity_trailer&) { d[999] ^= 0x80; }); }, 0},
    {"first byte inside the range changed",
     [] { return stamped([](bytes& d, integrity_trailer&) { d[0] ^= 1; }); }, 0},
    {"byte outside every range changed",
     [] {
       bytes data = random_bytes(1000, 9);
       append(data, make_trailer(data, {{0, 500}, {600, 400}}));
       // The ranges cover bytes 0 to 499 and 600 to 999; 550 lies in the gap between them, which
       // the MAC does not protect.
       data[550] ^= 0xFF;
       return data;
     },
     1},
    {"byte in the second of two ranges changed",
     [] {
       bytes data = random_bytes(1000, 9);
       append(data, make_trailer(data, {{0, 500}, {600, 400}}));
       // 600 is the first byte of the second range, so a check that stopped after the first range
       // would miss the change.
       data[600] ^= 0xFF;
       return data;
     },
     0},
    {"overlapping and empty ranges, in table order",
     [] {
       bytes data = random_bytes(3000, 10);
       // Ranges may overlap, repeat, be empty or touch the last byte. Their bytes enter the MAC in
       // table order, as often as they are listed.
       append(data, make_trailer(data, {{100, 900}, {0, 0}, {50, 2000}, {2999, 1}, {50, 2000}}));
       return data;
     },
     1},
    {"the same ranges in another order",
     [] {
       bytes data = random_bytes(3000, 10);
       integrity_trailer t = make_trailer(data, {{50, 2000}, {100, 900}});
       // The same two ranges remain, but their bytes now enter the MAC in another order than the
       // one it was made with.
       std::swap(t.ranges[0], t.ranges[1]);
       append(data, t);
       return data;
     },
     0},
    {"no ranges: the MAC of nothing",
     [] {
       bytes data = random_bytes(300, 11);
       append(data, make_trailer(data, {}));
       return data;
     },
     1},
    {"twenty ranges",
     [] {
       bytes data = random_bytes(2000, 12);
       std::vector<integrity_range> ranges;
       // Twenty ranges of 100 bytes cover the 2000 bytes exactly. Twenty is the highest count
       // accepted; the next row has 21.
       for (uint32_t i = 0; i < 20; ++i) {
         ranges.push_back({i * 100, 100});
       }
       append(data, make_trailer(data, ranges));
       return data;
     },
     1},
    {"range count 21", [] { return stamped([](bytes&, integrity_trailer& t) { t.range_count = 21; }); }, 0},
    {"range count 0xFFFFFFFF",
     [] { return stamped([](bytes&, integrity_trailer& t) { t.range_count = 0xFFFFFFFF; }); }, 0},
    {"range past the end of the file",
     [] { return stamped([](bytes&, integrity_trailer& t) {
            // The range would end at 6000, but the file has only 1252 bytes, so its read cannot be
            // met.
            t.ranges[0] = {1000, 5000};
          }); }, 0},
    {"file shorter than a trailer", [] { return random_bytes(251, 13); }, 0},
    {"no magic", [] { return random_bytes(5000, 14); }, 0},
    {"magic without its zero byte",
     [] {
       bytes data = stamped();
       // The trailer starts at 1000 and its magic is 16 bytes long, so index 15 is the magic's
       // closing zero. With 15 matching bytes it is not a trailer.
       data[1000 + 15] = '!';
       return data;
     },
     0},
    {"a file of exactly one trailer (offset 0 counts as none)",
     [] {
       bytes data;
       // The file is 252 bytes, so the only possible place is offset 0, which is also the search's
       // answer for nothing found.
       append(data, make_trailer(data, {}));
       return data;
     },
     0},
    {"trailer at offset 1, ending the file",
     [] {
       bytes data = random_bytes(1, 15);
       // The file has 253 bytes, and the place at the very end, 253 - 252 = 1, is tried even
       // though it lies below 253.
       append(data, make_trailer(data, {{0, 1}}));
       return data;
     },
     1},
    {"trailer at offset 100 followed by one byte",
     [] {
       bytes data = random_bytes(100, 16);
       append(data, make_trailer(data, {{0, 100}}));
       // The file has 353 bytes, so the end candidate is 101. Candidates further down stop at 253,
       // so the trailer at 100 is not looked at.
       data.push_back(0);
       return data;
     },
     0},
    {"trailer at offset 253 followed by 5000 bytes",
     [] {
       bytes data = random_bytes(253, 17);
       // 253 is the lowest offset the search reaches when it moves down from the end, so this
       // trailer is just found.
       append(data, make_trailer(data, {{0, 253}}));
       const bytes tail = random_bytes(5000, 18);
       data.insert(data.end(), tail.begin(), tail.end());
       return data;
     },
     1},
    {"two trailers, the nearer the end correct",
     [] {
       bytes data = random_bytes(1000, 19);
       integrity_trailer bad = make_trailer(data, {{0, 1000}});
       bad.mac[0] ^= 1;
       append(data, bad);
       // The second trailer sits at 1252. The search runs from the end and meets it first, so the
       // bad one at 1000 has no say.
       append(data, make_trailer(data, {{0, 1000}}));
       return data;
     },
     1},
    {"two trailers, the nearer the end wrong",
     [] {
       bytes data = random_bytes(1000, 19);
       append(data, make_trailer(data, {{0, 1000}}));
       integrity_trailer bad = make_trailer(data, {{0, 1000}});
       // The magic is intact, so the trailer nearest the end is taken and then refused for its
       // version. The search does not go on to the correct trailer at 1000.
       bad.version = 2;
       append(data, bad);
       return data;
     },
     0},
    {"a 20000-byte range",
     [] {
       // More than two pieces of 8192 bytes, so the MAC has to carry on across several reads.
       bytes data = random_bytes(20000, 20);
       append(data, make_trailer(data, {{0, 20000}}));
       return data;
     },
     1},
};

class TrailerRules : public ::testing::TestWithParam<RuleCase> {};

// Runs each row twice, through a reader in memory and through a file on disk, so that both ways in
// keep the same rules.
TEST_P(TrailerRules, ReaderAndFileGiveTheExpectedAnswer) {
  const bytes data = GetParam().file();
  Check check;
  MemoryReader reader(data);
  EXPECT_EQ(check->verify_reader(&reader), GetParam().expected) << "reader";
  // The check borrows the caller's reader for the call and is expected to leave its reference
  // count alone.
  EXPECT_EQ(reader.adds_ + reader.releases_, 0);
  ScratchDir dir;
  // The string made by narrow_path lives until the end of the full expression, so the pointer from
  // c_str() stays valid during the call.
  EXPECT_EQ(check->verify_file(qel::test::narrow_path(dir.file("module.bin", data)).c_str()),
            GetParam().expected)
      << "file";
}

INSTANTIATE_TEST_SUITE_P(Cases, TrailerRules, ::testing::ValuesIn(rule_cases),
                         [](const ::testing::TestParamInfo<RuleCase>& param_info) {
                           std::string name;
                           for (const char* p = param_info.param.name; *p != 0; ++p) {
                             // Test names may hold only letters, digits and underscores, so other
                             // characters become '_'; two rows must not turn into the same name.
                             // The cast is needed because isalnum is undefined for negative char
                             // values.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

// The reads after the trailer has been found: the ranges only.
std::vector<std::pair<uint32_t, uint32_t>> reads_after_trailer(const MemoryReader& reader,
                                                               uint32_t trailer_at) {
  // Reads up to and including the first one of exactly 252 bytes at trailer_at belong to the
  // search; what follows is returned in order. If no such read took place, the test fails and the
  // list is empty.
  std::vector<std::pair<uint32_t, uint32_t>> after;
  bool found = false;
  for (const auto& r : reader.reads) {
    if (found) {
      after.push_back(r);
    } else if (r == std::make_pair(trailer_at, uint32_t{252})) {
      found = true;
    }
  }
  EXPECT_TRUE(found) << "the trailer was never read exactly";
  return after;
}

TEST(IntegrityRanges, ReadInPiecesOfAtMost8192BytesAndEmptyRangesReadNothing) {
  bytes data = random_bytes(20500, 21);
  append(data, make_trailer(data, {{0, 0}, {100, 20000}, {7, 0}}));
  MemoryReader reader(data);
  Check check;
  ASSERT_EQ(check->verify_reader(&reader), 1u);
  // The range runs from 100 to 20100: 100 + 8192 = 8292, 8292 + 8192 = 16484, and 20000 - 16384 =
  // 3616 bytes are left. The two empty ranges add no entry.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {{100, 8192}, {8292, 8192}, {16484, 3616}};
  EXPECT_EQ(reads_after_trailer(reader, 20500), expected);
}

TEST(IntegrityRanges, MoreThanTwentyRangesAreRejectedBeforeAnyRangeIsRead) {
  bytes data = random_bytes(1000, 22);
  integrity_trailer t = make_trailer(data, {{0, 1000}});
  // The MAC and the first range are still correct; only the count is over the limit.
  t.range_count = 21;
  append(data, t);
  MemoryReader reader(data);
  Check check;
  EXPECT_EQ(check->verify_reader(&reader), 0u);
  EXPECT_TRUE(reads_after_trailer(reader, 1000).empty());
}

TEST(IntegrityReader, ExceptionsFromTheReaderAnswerZero) {
  const bytes data = stamped();
  Check check;
  MemoryReader throwing(data);
  throwing.throws = true;
  EXPECT_EQ(check->verify_reader(&throwing), 0u);
  // Shows that the reader was really asked, so the 0 comes from its exception and not from an
  // earlier refusal.
  EXPECT_FALSE(throwing.reads.empty());

  // Only the range reads throw: the trailer is found, the MAC cannot be computed.
  MemoryReader late(data);
  // The one range, bytes 0 to 999, is shorter than a piece of 8192 and so arrives as a single read
  // that this condition matches.
  late.throw_if = [](uint32_t offset, uint32_t length) { return offset == 0 && length == 1000; };
  EXPECT_EQ(check->verify_reader(&late), 0u);

  struct SizeThrows : MemoryReader {
    using MemoryReader::MemoryReader;
    // Here the length itself cannot be had; the exception must not leave verify_reader.
    uint32_t total_size() override { throw std::runtime_error("no size"); }
  } size_throws(data);
  EXPECT_EQ(check->verify_reader(&size_throws), 0u);
  EXPECT_EQ(check->verify_reader(nullptr), 0u);
}

// Readers of bytes without a trailer, around the trailer's size and past a read
// window: the answer is 0 and every read lies inside the reader's length. (The search
// reads the whole length, so a claimed 2^32 - 1 bytes take seconds: not here.)
TEST(IntegrityReader, ClaimedLengthsAnswerZeroAndAreReadInsideThemselves) {
  // Claims a length without storing any bytes. It lives on the stack, so add_ref and release do
  // nothing.
  struct Claimed : QELi_integrity_reader {
    explicit Claimed(uint32_t n) : total(n) {}
    int32_t add_ref() override { return 1; }
    void release() override {}
    uint32_t read_at(uint32_t offset, uint32_t length, uint8_t* buffer) override {
      // Added in 64 bits: in 32 bits a large offset plus length could wrap round and seem to lie
      // inside.
      if (uint64_t{offset} + length > total) {
        ++outside;
        return 0;
      }
      ++inside;
      // Zeros never match the magic, so the search runs through all its candidates.
      std::memset(buffer, 0, length);
      return 1;
    }
    uint32_t total_size() override { return total; }
    uint32_t total;
    int inside = 0;
    int outside = 0;
  };
  Check check;
  // 252 leaves only offset 0 and 253 only offset 1; 505 and 506 give one and two candidates (253,
  // then 254 and 253); the last two lengths are larger than an 8192-byte window.
  for (uint32_t n : {0u, 1u, 251u, 252u, 253u, 505u, 506u, 8192u + 253u, 65543u}) {
    SCOPED_TRACE(n);
    Claimed reader(n);
    EXPECT_EQ(check->verify_reader(&reader), 0u);
    EXPECT_EQ(reader.outside, 0);
  }
}

// The windowed search answers as the exact search that reads 252 bytes at every
// candidate: magic planted around window edges and at the first and last
// candidates, partial magic, readers that refuse large reads or whole regions.
TEST(IntegritySearch, WindowedSearchFindsWhatTheExactSearchFinds) {
  const std::size_t n = 40000;
  // The end candidate is 40000 - 252 = 39748. An 8192-byte window has room for the 16-byte magic
  // at 8192 - 16 + 1 = 8177 places, hence the plants 8176 to 8178 below the end. 254 and 253 are
  // the last candidates, while 252 and 1 lie below the search and must not be found.
  const uint64_t plants[] = {
      n - 252, n - 253, n - 252 - 8176, n - 252 - 8177, n - 252 - 8178, 30000, 8192, 253, 252, 254, 1};
  // In order: nothing refused; reads larger than a trailer refused, so windows cannot be used;
  // reads that start in a whole region refused, with a plant at 30000 just above it; and exact
  // trailer reads refused at even offsets, so a magic there is passed over.
  std::vector<std::function<bool(uint32_t, uint32_t)>> refusals = {
      nullptr,
      [](uint32_t, uint32_t length) { return length > 252; },
      [](uint32_t offset, uint32_t) { return offset >= 20000 && offset < 30000; },
      [](uint32_t offset, uint32_t length) { return length == 252 && offset % 2 == 0; },
  };
  int compared = 0;
  // Each bit chooses one plant. The masks are 1, 4, 13, 40, 121, 364 and 1093; the next, 3280, is
  // past the 11 bits.
  for (uint64_t mask = 1; mask < (1u << 11); mask = mask * 3 + 1) {
    bytes data = random_bytes(n, static_cast<uint32_t>(mask));
    for (std::size_t i = 0; i < std::size(plants); ++i) {
      if ((mask >> i) & 1) {
        // Close plants overlap and the later copy wins: with bits 0 and 1 both set, the magic at n
        // - 253 overwrites 15 of the 16 bytes of the one at n - 252.
        std::memcpy(data.data() + plants[i], integrity_trailer::magic, 16);
      }
    }
    std::memcpy(data.data() + 12345, integrity_trailer::magic, 15);  // no zero byte: not the magic
    for (const auto& refuse : refusals) {
      MemoryReader reader(data);
      reader.refuse = refuse;
      uint8_t exact_trailer[252], windowed_trailer[252], window[8192];
      // A null window of size 0 selects the exact search; the call after it gets an 8192-byte
      // window over the same data and the same refusals.
      const uint64_t exact =
          qel::find_integrity_trailer(n, qel::integrity_read_reader, &reader, exact_trailer, nullptr, 0);
      const uint64_t windowed = qel::find_integrity_trailer(n, qel::integrity_read_reader, &reader,
                                                            windowed_trailer, window, sizeof window);
      ASSERT_EQ(windowed, exact) << "mask " << mask;
      // The trailer arrays are not initialised, so their contents are compared only when a trailer
      // was found.
      if (exact != 0) {
        ASSERT_EQ(std::memcmp(exact_trailer, windowed_trailer, 252), 0);
      }
      ++compared;
    }
  }
  // Seven masks with four kinds of refusal make 28 comparisons; this fails if a change to the loop
  // quietly drops most of them.
  EXPECT_GT(compared, 20);
}

TEST(IntegritySearch, FirstCandidateIsTheEndAndTheLastIs253) {
  for (std::size_t n : {252u, 300u, 504u, 505u, 506u, 1000u}) {
    // A file of zeros holds no magic, so the search visits all its candidates and the recorded
    // reads list them.
    MemoryReader reader(bytes(n, 0));
    uint8_t trailer[252];
    EXPECT_EQ(qel::find_integrity_trailer(n, qel::integrity_read_reader, &reader, trailer, nullptr, 0), 0u);
    std::vector<uint32_t> offsets;
    for (const auto& r : reader.reads) {
      offsets.push_back(r.first);
    }
    ASSERT_FALSE(offsets.empty()) << n;
    EXPECT_EQ(offsets.front(), n - 252) << n;
    // For n = 1000 the offsets go from 748 down to 253, which is 748 - 253 + 1 = 496 reads, equal
    // to 1000 - 504. For n up to 504 the end candidate is at most 252 and is the only one.
    EXPECT_EQ(offsets.back(), n - 252 > 252 ? 253u : n - 252) << n;
    EXPECT_EQ(offsets.size(), n - 252 > 252 ? n - 252 - 252 : 1u) << n;
  }
}

TEST(IntegrityWorkArea, SmallerAreasAndMissingPartsAreRefused) {
  const bytes data = stamped();
  MemoryReader reader(data);
  qel::integrity_work_area area;
  ASSERT_NE(area.get(), nullptr);
  // 8972 bytes is the smallest work area accepted: one byte less is refused although reader and
  // data are the same.
  EXPECT_EQ(qel::verify_integrity(data.size(), qel::integrity_read_reader, &reader, area.get(), 8972), 1u);
  EXPECT_EQ(qel::verify_integrity(data.size(), qel::integrity_read_reader, &reader, area.get(), 8971), 0u);
  EXPECT_EQ(qel::verify_integrity(data.size(), nullptr, &reader, area.get(), 8972), 0u);
  EXPECT_EQ(qel::verify_integrity(data.size(), qel::integrity_read_reader, &reader, nullptr, 8972), 0u);
  // Forgets the reads of the calls above, so that the list shows only what the next call does.
  reader.reads.clear();
  // A length of 2^32 does not fit the reader's 32-bit offsets and is refused before the first
  // read.
  EXPECT_EQ(qel::verify_integrity(uint64_t{1} << 32, qel::integrity_read_reader, &reader, area.get(), 8972),
            0u);
  EXPECT_TRUE(reader.reads.empty());
}

TEST(IntegrityFiles, NarrowAndWidePaths) {
  ScratchDir dir;
  const bytes data = stamped();
  // "modül-€-𝄞.bin": two-, three- and four-byte UTF-8 forms, a surrogate pair in UTF-16.
  const auto path = dir.file(u"mod\u00FCl-\u20AC-\U0001D11E.bin", data);
  Check check;
  EXPECT_EQ(check->verify_file_w(path.u16string().c_str()), 1u);
#if defined(_WIN32)
  // A narrow path is read in the ANSI code page, which cannot spell U+1D11E.
  const auto narrow_file = dir.file(u"mod\u00FCl-\u20AC.bin", data);
#else
  const auto& narrow_file = path;
#endif
  const std::string narrow = qel::test::narrow_path(narrow_file);
  ASSERT_FALSE(narrow.empty());
  EXPECT_EQ(check->verify_file(narrow.c_str()), 1u);

  // A high surrogate without its low half, a low one alone, and a pair in the wrong order: none of
  // them is valid UTF-16, and each must answer 0.
  const std::u16string lone_high = path.parent_path().u16string() + u"/x\xD834.bin";
  const std::u16string lone_low = path.parent_path().u16string() + u"/x\xDD1E.bin";
  const std::u16string reversed = path.parent_path().u16string() + u"/x\xDD1E\xD834.bin";
  EXPECT_EQ(check->verify_file_w(lone_high.c_str()), 0u);
  EXPECT_EQ(check->verify_file_w(lone_low.c_str()), 0u);
  EXPECT_EQ(check->verify_file_w(reversed.c_str()), 0u);
  EXPECT_EQ(check->verify_file_w(nullptr), 0u);
  EXPECT_EQ(check->verify_file(nullptr), 0u);
  EXPECT_EQ(check->verify_file(qel::test::narrow_path(dir.path() / "missing.bin").c_str()), 0u);
  EXPECT_EQ(check->verify_file(qel::test::narrow_path(dir.path()).c_str()), 0u);  // a directory
  EXPECT_EQ(check->verify_stream(nullptr), 0u);
}

#if defined(_WIN32)
// Only files on a disk are read: a directory, a named pipe and a character device
// answer 0 at once, by narrow and by UTF-16 path.
TEST(IntegrityFiles, OnlyRegularFilesAreRead) {
  ScratchDir dir;
  const auto module = dir.file("m.bin", stamped());
  Check check;
  // A regular file passes, so the zeros below come from the kind of file and not from the check
  // itself.
  EXPECT_EQ(check->verify_file_w(module.u16string().c_str()), 1u);
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + dir.path().filename().wstring();
  HANDLE pipe =
      CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
  // CreateNamedPipeW reports failure as INVALID_HANDLE_VALUE, not as null.
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  for (const std::filesystem::path& p :
       {dir.path(), std::filesystem::path(pipe_name), std::filesystem::path(L"NUL")}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(check->verify_file(qel::test::narrow_path(p).c_str()), 0u);
    EXPECT_EQ(check->verify_file_w(p.u16string().c_str()), 0u);
  }
  CloseHandle(pipe);
}
#else
// Only regular files are read; anything else answers 0 at once. A FIFO without a
// writer would block a plain open: should that happen, the watchdog keeps opening
// the writing end after a while to release it, and the test fails.
TEST(IntegrityFiles, OnlyRegularFilesAreRead) {
  ScratchDir dir;
  const auto module = dir.file("m.bin", stamped());
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto link = dir.path() / "link.bin";
  std::filesystem::create_symlink(module, link);
  Check check;
  // The link is followed: what counts is the kind of file it leads to.
  EXPECT_EQ(check->verify_file(link.c_str()), 1u);  // a symbolic link to a regular file

  struct refused {
    const char* what;
    std::filesystem::path path;
  };
  for (const auto& r : {refused{"directory", dir.path()}, refused{"FIFO without a writer", fifo},
                        refused{"character device", "/dev/zero"}}) {
    SCOPED_TRACE(r.what);
    std::promise<void> finished;
    // A plain bool is enough: only the watchdog writes it, and it is read after join.
    bool released = false;
    std::thread watchdog([&, done = finished.get_future()] {
      // Ten seconds pass before a call counts as blocked. After that the loop tries every 100 ms,
      // since each of the two checks below may block in turn.
      auto wait = std::chrono::milliseconds(10000);
      while (done.wait_for(wait) == std::future_status::timeout) {
        released = true;
        wait = std::chrono::milliseconds(100);
        // With O_NONBLOCK, opening the writing end fails at once while nobody is reading, so the
        // watchdog cannot hang itself. If a reader is blocked in its open, this succeeds and lets
        // it go on.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          ::close(fd);
        }
      }
    });
    const std::u16string wide = r.path.u16string();
    EXPECT_EQ(check->verify_file(r.path.c_str()), 0u);
    EXPECT_EQ(check->verify_file_w(wide.c_str()), 0u);
    // Has to come before join: the watchdog leaves its loop only when the promise is fulfilled.
    finished.set_value();
    watchdog.join();
    EXPECT_FALSE(released) << "the open blocked";
  }
}
#endif

TEST(IntegrityFiles, StreamPositionDoesNotMatter) {
  ScratchDir dir;
  const auto path = dir.file("m.bin", stamped());
  Check check;
  std::FILE* stream = std::fopen(qel::test::narrow_path(path).c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // The stream is handed over at position 77; offsets must still count from the start of the file,
  // or the trailer and the range would be read from the wrong place.
  ASSERT_EQ(std::fseek(stream, 77, SEEK_SET), 0);
  EXPECT_EQ(check->verify_stream(stream), 1u);  // closes it
}

TEST(IntegrityKnownAnswers, PassOnceAndAreKept) {
  Check check;
  EXPECT_EQ(check->hmac_self_test(), 1u);
  // The seam makes a self test computed from now on fail. This check has already kept its pass, so
  // its answer does not change.
  qel::seams::integrity_kat_fails = true;
  EXPECT_EQ(check->hmac_self_test(), 1u);  // computed once
  Check failing;
  // The result is kept per object: this one runs its first self test while the seam is set and
  // keeps the failure even after the seam is cleared.
  EXPECT_EQ(failing->hmac_self_test(), 0u);
  // The flag is shared by the whole program and has to be cleared, or checks created in later
  // tests would fail too.
  qel::seams::integrity_kat_fails = false;
  EXPECT_EQ(failing->hmac_self_test(), 0u);
  MemoryReader reader(stamped());
  EXPECT_EQ(failing->verify_reader(&reader), 0u);
  // After a failed self test the check answers 0 without touching the reader, although the file is
  // correct, as the next line shows.
  EXPECT_TRUE(reader.reads.empty());
  EXPECT_EQ(check->verify_reader(&reader), 1u);
}

TEST(IntegrityKnownAnswers, ConcurrentFirstCallsAgree) {
  Check check;
  const bytes data = stamped();
  std::vector<std::thread> threads;
  // 9 is neither of the two answers, so a thread that stored nothing would be noticed.
  std::vector<uint32_t> results(8, 9);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      // Each thread has its own reader, because a reader records its reads; only the check, whose
      // self test has not run yet, is shared. Each thread writes its own element of results, so no
      // lock is needed.
      MemoryReader reader(data);
      results[i] = check->verify_reader(&reader);
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(results, std::vector<uint32_t>(8, 1));
}

TEST(IntegrityFactory, OneCheckPerFactoryHandedOutWithAReferenceEach) {
  qel::test::FactoryTree tree;
  auto first = tree.get<QELi_integrity_check>(qel::names::integrity_check);
  auto second = tree.get<QELi_integrity_check>(qel::names::integrity_check);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // The count is read from the implementing class, so the interface pointer is cast down first.
  auto* impl = dynamic_cast<QEL_integrity_check*>(first.get());
  ASSERT_NE(impl, nullptr);
  // One reference belongs to the factory and one each to first and second, which makes three.
  EXPECT_EQ(impl->ref_count(), 3);  // the factory's and ours
  EXPECT_EQ(first->hmac_self_test(), 1u);
}

}  // namespace
