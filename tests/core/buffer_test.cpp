// QEL_buffer: sizes, growth, comparisons, failures and the wipe before every free.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "core/buffer.h"
#include "core/test_seams.h"
#include "qel/exception.h"
#include "support/expect_failure.h"

namespace {

// Holds one reference and releases it at the end of the scope, also when an assertion leaves the
// test early. The argument 1 asks for the wipe before a free; the test that passes 0 finds the
// bytes still there.
struct Buffer {
  QEL_buffer* b = new QEL_buffer(1);
  ~Buffer() { b->release(); }
  QEL_buffer* operator->() const { return b; }
  std::vector<uint8_t> bytes() const { return {b->data(), b->data() + b->size()}; }
};

TEST(Buffer, NewBufferIsEmpty) {
  Buffer b;
  EXPECT_EQ(b->size(), 0u);
  EXPECT_EQ(b->capacity(), 0u);
  EXPECT_EQ(b->data(), nullptr);
  // Wiping without storage must do nothing, and must not allocate any.
  b->wipe();
  EXPECT_EQ(b->data(), nullptr);
}

TEST(Buffer, AppendsStringsWithoutTerminator) {
  Buffer b;
  b->append_string("abc");
  EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{0x61, 0x62, 0x63}));
  // Growth is exact, with no spare room. Later tests rely on this: after a three-byte append, one
  // more byte needs a new block.
  EXPECT_EQ(b->capacity(), 3u);
  Buffer w;
  w->append_wstring(u"ab\u20AC");
  // The units are stored low byte first, so U+20AC becomes AC 20.
  EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0x61, 0x00, 0x62, 0x00, 0xAC, 0x20}));
}

TEST(Buffer, SetSizeNeverShrinksStorage) {
  Buffer b;
  b->set_size(10, 0);
  EXPECT_EQ(b.bytes(), std::vector<uint8_t>(10, 0));
  // Distinct values other than zero tell old bytes from freshly zeroed ones in the checks below.
  for (uint8_t i = 0; i < 10; ++i) {
    b->data()[i] = static_cast<uint8_t>(i + 1);
  }
  b->set_size(4, 0);
  EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(b->capacity(), 10u);
  b->set_size(10, 0);  // within capacity the old bytes reappear
  EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  b->set_size(12, 0);  // growth with keep = 0 discards
  EXPECT_EQ(b.bytes(), std::vector<uint8_t>(12, 0));
}

TEST(Buffer, ReserveIsExactAndMayShrink) {
  Buffer b;
  const uint8_t five[] = {1, 2, 3, 4, 5};
  b->assign(five, 5);
  // A capacity below the size cuts the size with it, from 5 to 2. Growing to 7 then leaves the
  // size at 2, and a capacity of 0 gives up the storage altogether.
  b->reserve(2, 1);
  EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(b->capacity(), 2u);
  b->reserve(7, 1);
  EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(b->capacity(), 7u);
  b->reserve(0, 1);
  EXPECT_EQ(b->data(), nullptr);
  EXPECT_EQ(b->size(), 0u);
  EXPECT_EQ(b->capacity(), 0u);
}

TEST(Buffer, ExtendReturnsTheFirstAddedByte) {
  Buffer b;
  const uint8_t two[] = {9, 8};
  b->assign(two, 2);
  uint8_t* added = b->extend(3);
  // data() is asked again after the call because growth may have moved the block; the old contents
  // end at offset 2, and the three new bytes are zero.
  EXPECT_EQ(added, b->data() + 2);
  EXPECT_EQ(b->size(), 5u);
  EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{9, 8, 0, 0, 0}));
}

TEST(Buffer, AssignAndAtRules) {
  Buffer b;
  const uint8_t three[] = {7, 8, 9};
  b->assign(three, 3);
  // Null is accepted with length 0 and empties the buffer, but the storage of 3 bytes stays.
  b->assign(nullptr, 0);
  EXPECT_EQ(b->size(), 0u);
  EXPECT_EQ(b->capacity(), 3u);
  b->assign(three, 3);
  qel::test::expect_failure<QEL_invalid_parameter_exception>([&] { b->assign(nullptr, 5); }, 0xCC000003u,
                                                             "null pointer");
  EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{7, 8, 9}));
  // With size 3 the last valid index is 2.
  EXPECT_EQ(b->at(2), 9);
  qel::test::expect_failure<QEL_invalid_parameter_exception>([&] { b->at(3); }, 0xCC000003u,
                                                             "invalid index into buffer");
  b->assign_buffer(b.b);  // self-assignment keeps the contents
  EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{7, 8, 9}));
}

TEST(Buffer, AppendOfItselfSurvivesTheGrowth) {
  Buffer b;
  b->append_string("xyz");
  // The capacity is exactly 3, so the append needs a new block of 6 while its source is the old
  // one. The old block has to be read before it is wiped and freed.
  b->append(b->data(), b->size());
  EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{'x', 'y', 'z', 'x', 'y', 'z'}));
}

// A 16-bit text that lies in the buffer's own storage, which the growth moves.
TEST(Buffer, AppendWstringOfItselfSurvivesTheGrowth) {
  Buffer b;
  b->append_wstring(u"xy");
  b->set_size(6, 1);  // a terminating zero unit after the text
  b->set_size(4, 1);
  // The text is read up to the zero unit at offset 4, just past the size. Adding 4 bytes to 4
  // needs 8, more than the 6 there are, so the storage moves.
  b->append_wstring(reinterpret_cast<const char16_t*>(b->data()));
  EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{'x', 0, 'y', 0, 'x', 0, 'y', 0}));
  EXPECT_EQ(b->capacity(), 8u);
}

// Sources inside the buffer's own storage, also past size() in the spare capacity
// and overlapping the destination, with and without growth: the result is what a
// memmove from a copy of the source gives.
TEST(Buffer, AppendsFromItsOwnStorageAsAMemmoveWould) {
  // With capacity 16, size 4, offset 2 and length 6 the source "cdefgh" lands at offset 4 and
  // gives "abcdcdefgh". A plain forward copy would read bytes it had just overwritten and give
  // "abcdcdcdcd".
  struct Case {
    const char* name;
    uint32_t capacity;  // storage filled with 'a', 'b', ... before the size is cut
    uint32_t size;
    uint32_t offset;  // source = data() + offset
    uint32_t length;
  } cases[] = {
      {"whole contents, growth", 4, 4, 0, 4},
      {"into the spare capacity, growth", 16, 4, 0, 16},
      {"only spare capacity, growth", 16, 4, 8, 8},
      {"overlapping the destination, no growth", 16, 4, 2, 6},
      {"overlapping the destination, growth", 8, 4, 2, 6},
      {"tail of the contents, no growth", 16, 8, 6, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b;
    b->set_size(c.capacity, 0);
    for (uint32_t i = 0; i < c.capacity; ++i) {
      b->data()[i] = static_cast<uint8_t>('a' + i);
    }
    // Only the size is cut; the letters past it stay in the spare capacity, where some cases take
    // their source.
    b->set_size(c.size, 1);
    // Built before the append, which may overwrite the source or move it.
    std::vector<uint8_t> expected(b->data(), b->data() + c.size);
    expected.insert(expected.end(), b->data() + c.offset, b->data() + c.offset + c.length);
    b->append(b->data() + c.offset, c.length);
    EXPECT_EQ(b.bytes(), expected);
    // Storage grows only when needed, and then exactly: 4 + 6 = 10 leaves a capacity of 16 alone
    // but turns 8 into 10.
    EXPECT_EQ(b->capacity(), std::max(c.capacity, c.size + c.length));
  }
}

TEST(Buffer, AppendWstringFromItsOwnStorageAsAMemmoveWould) {
  for (uint32_t reserved : {32u, 8u}) {  // without and with growth
    SCOPED_TRACE(reserved);
    Buffer b;
    // The append needs 4 + 8 = 12 bytes. 32 reserved bytes hold that in place; from 8 the
    // terminator first brings the capacity to 10, and the append then has to grow it.
    b->reserve(reserved, 0);
    b->append_wstring(u"abcd");
    b->set_size(10, 1);  // a terminating zero unit after the text
    b->set_size(4, 1);
    // In place, the copy covers offsets 4 to 11 and so overwrites the terminator at 8. The length
    // must therefore be known before any byte is moved.
    b->append_wstring(reinterpret_cast<const char16_t*>(b->data()));
    EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{'a', 0, 'b', 0, 'a', 0, 'b', 0, 'c', 0, 'd', 0}));
  }
}

// Every operation that reads through a pointer refuses a null one; the buffer stays.
TEST(Buffer, NullPointersAreRefused) {
  Buffer b;
  b->append_string("ab");
  // The compare length is 2, the size of the buffer, because with a different length the result is
  // settled before the pointer matters.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"append_string", [&] { b->append_string(nullptr); }},
      {"append_wstring", [&] { b->append_wstring(nullptr); }},
      {"assign_buffer", [&] { b->assign_buffer(nullptr); }},
      {"compare_buffer", [&] { b->compare_buffer(nullptr); }},
      {"append with a length", [&] { b->append(nullptr, 1); }},
      {"assign with a length", [&] { b->assign(nullptr, 1); }},
      {"compare with the same length", [&] { b->compare(nullptr, 2); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    qel::test::expect_failure<QEL_invalid_parameter_exception>(call, 0xCC000003u, "null pointer");
    EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{'a', 'b'}));
  }
  // With length 0 there is nothing to read, so null is accepted and changes nothing.
  b->append(nullptr, 0);
  EXPECT_EQ(b->size(), 2u);
}

TEST(Buffer, CompareLengthFirstThenBytes) {
  // Length counts before content: {0x62} is less than {0x61, 0x62} although its first byte is
  // greater.
  struct Case {
    std::vector<uint8_t> mine, other;
    int32_t expected;
  } cases[] = {
      {{}, {}, 0},
      {{0x62}, {0x61, 0x62}, -1},
      {{0x61, 0x62}, {0x62}, 1},
      {{0x61, 0x62}, {0x61, 0x63}, -1},
      {{0x61, 0x63}, {0x61, 0x62}, 1},
      {{0x61, 0x62}, {0x61, 0x62}, 0},
      {{0xFF}, {0x01}, 1},  // unsigned
  };
  for (const auto& c : cases) {
    Buffer b;
    Buffer o;
    b->assign(c.mine.data(), static_cast<uint32_t>(c.mine.size()));
    o->assign(c.other.data(), static_cast<uint32_t>(c.other.size()));
    EXPECT_EQ(b->compare(c.other.data(), static_cast<uint32_t>(c.other.size())), c.expected);
    EXPECT_EQ(b->compare_buffer(o.b), c.expected);
  }
  Buffer b;
  b->append_string("a");
  qel::test::expect_failure<QEL_invalid_parameter_exception>([&] { b->compare(nullptr, 1); }, 0xCC000003u,
                                                             "null pointer");
  EXPECT_EQ(b->compare(nullptr, 0), 1);  // lengths differ: bytes are not read
}

TEST(Buffer, WipeZeroesTheWholeCapacity) {
  Buffer b;
  b->set_size(8, 0);
  std::memset(b->data(), 0xAB, 8);
  // Puts bytes 3 to 7 outside the size before the wipe. Growing back to 8 within the capacity
  // shows them again, so a wipe of only the first 3 would be caught.
  b->set_size(3, 1);
  b->wipe();
  EXPECT_EQ(b->size(), 3u);
  b->set_size(8, 1);
  EXPECT_EQ(b.bytes(), std::vector<uint8_t>(8, 0));
}

// Records what every free saw, through the internal library's seam.
std::vector<std::vector<uint8_t>> freed;
// Copies the bytes at once, since the block is gone after the free.
void record_free(const unsigned char* p, std::size_t n) { freed.emplace_back(p, p + n); }

class BufferSeams : public ::testing::Test {
 protected:
  void SetUp() override {
    freed.clear();
    qel::seams::buffer_before_free = record_free;
  }
  // The seams are global, so they are reset here, also after a failed test, to keep them out of
  // the tests that follow.
  void TearDown() override {
    qel::seams::buffer_before_free = nullptr;
    qel::seams::buffer_allocation_fails = nullptr;
  }
};

TEST_F(BufferSeams, StorageIsZeroWhenFreedByGrowthShrinkAndDestruction) {
  // A plain pointer, so that the last release happens before the checks and its free is recorded
  // as well.
  auto* b = new QEL_buffer(1);
  b->append_string("secret");
  b->append_string("key");  // growth frees the 6-byte block
  b->reserve(4, 1);         // shrink frees the 9-byte block
  b->release();             // destruction frees the 4-byte block
  // Stops the test before the indexing below if a free is missing. The first append had no earlier
  // block, so it adds no record.
  ASSERT_EQ(freed.size(), 3u);
  EXPECT_EQ(freed[0], std::vector<uint8_t>(6, 0));
  EXPECT_EQ(freed[1], std::vector<uint8_t>(9, 0));
  EXPECT_EQ(freed[2], std::vector<uint8_t>(4, 0));
}

TEST_F(BufferSeams, WithoutWipeOnFreeTheBytesStay) {
  auto* b = new QEL_buffer(0);
  b->append_string("abc");
  b->release();
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0], (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST_F(BufferSeams, FailedAllocationLeavesTheBufferAsItWas) {
  Buffer b;
  b->append_string("abc");
  // Set only after "abc" is stored. From here every allocation fails, and as the capacity is
  // exactly 3, each call below needs one.
  qel::seams::buffer_allocation_fails = [](std::size_t) { return true; };
  for (auto grow : std::vector<std::function<void()>>{[&] { b->reserve(10, 1); }, [&] { b->set_size(10, 1); },
                                                      [&] { b->extend(1); }, [&] { b->append_string("d"); },
                                                      [&] { b->append_wstring(u"d"); }}) {
    qel::test::expect_failure<QEL_out_of_memory_exception>(grow, 0xCC000004u, "can't allocate memory");
    EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(b->capacity(), 3u);
  }
}

TEST_F(BufferSeams, SizesThatWouldWrapAreRefused) {
  Buffer b;
  b->append_string("abc");
  const uint8_t byte = 1;
  // In 32 bits 3 + 0xFFFFFFFF wraps to 2 and 3 + 0xFFFFFFFE to 1, which would both seem to fit the
  // capacity of 3. The append must also be refused before it reads, as only one byte lies at its
  // source.
  for (auto grow : std::vector<std::function<void()>>{[&] { b->extend(0xFFFFFFFFu); },
                                                      [&] { b->append(&byte, 0xFFFFFFFEu); }}) {
    qel::test::expect_failure<QEL_out_of_memory_exception>(grow, 0xCC000004u, "can't allocate memory");
    EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
  }
}

}  // namespace
