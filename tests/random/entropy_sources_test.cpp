// The RDRAND source (with fake processor access), the system-state source and the
// dynamic factory's choice between them.
#include <array>
#include <cstring>
#include <ctime>
#include <vector>

#include <gtest/gtest.h>

#include "core/interface_ptr.h"
#include "core/module_state.h"
#include "os/system_state.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "random/entropy_bull_mountain.h"
#include "random/entropy_choice.h"
#include "random/rdrand32.h"
#include "random/win32_crypto_entropy_non_fips.h"
#include "support/expect_failure.h"
#include "support/factory_tree.h"
#include "support/module_state.h"

namespace {

// The processor returns its vendor name in the order ebx, edx, ecx, so "GenuineIntel" is split
// into "Genu", "ineI" and "ntel". The text must have at least 12 characters, as that many are
// copied.
qel::cpu::cpuid_leaf vendor_leaf(const char* vendor) {  // 12 characters
  qel::cpu::cpuid_leaf leaf;
  leaf.eax = 0x16;
  std::memcpy(&leaf.ebx, vendor, 4);
  std::memcpy(&leaf.edx, vendor + 4, 4);
  std::memcpy(&leaf.ecx, vendor + 8, 4);
  return leaf;
}

// Bit 30 of ecx reports RDRAND. The other bits are the same in both answers, so the outcome can
// depend on that bit alone: ecx is 0x3ffafbff without it and 0x7ffafbff with it.
qel::cpu::cpuid_leaf feature_leaf(bool rdrand) {
  qel::cpu::cpuid_leaf leaf;
  leaf.ecx = 0x7ffafbffu & ~(1u << 30);
  if (rdrand) {
    leaf.ecx |= 1u << 30;
  }
  return leaf;
}

// Fake processors. Each answers next_word from a script: `failures` failed attempts
// before every success (a negative count: fail forever after `words_before_dying`
// words), words counting up from 0x04030201.
struct scripted_access {
  int failures = 0;
  // A negative value sets no limit; zero or more lets that many words through, after which every
  // attempt fails.
  int words_before_dying = -1;
  int attempts = 0;
  int words = 0;
  int failed_in_a_row = 0;
  bool is_supported() const { return true; }
  bool next_word(uint32_t& word) {
    ++attempts;
    if (words_before_dying >= 0 && words >= words_before_dying) {
      return false;
    }
    if (failed_in_a_row < failures) {
      ++failed_in_a_row;
      return false;
    }
    // Starts the count again, so the next word has to get past the full number of failures too.
    failed_in_a_row = 0;
    // Each byte grows by 4 from word to word, 0x04030201 then 0x08070605, so in little-endian
    // memory the output reads 1, 2, 3, 4, 5 and so on.
    word = 0x04030201u + 0x04040404u * static_cast<uint32_t>(words++);
    return true;
  }
};

// Another vendor's processor that reports RDRAND.
struct other_vendor_access {
  static bool is_supported() {
    return QEL_rdrand32::qualifies(vendor_leaf("AuthenticAMD"), feature_leaf(true));
  }
  // Would succeed if it were called, so an empty result from this processor can only come from the
  // support check.
  bool next_word(uint32_t& word) {
    word = 1;
    return true;
  }
};

using Source = QEL_entropy_bull_mountain<scripted_access>;

TEST(Rdrand32, OnlyGenuineIntelWithTheRdrandBitQualifies) {
  struct row {
    const char* vendor;
    bool bit;
    bool expected;
  };
  // The last row differs from the genuine name only in its ninth character, which lies in ecx. A
  // check of ebx and edx alone would let it through.
  const row rows[] = {{"GenuineIntel", true, true},
                      {"GenuineIntel", false, false},
                      {"AuthenticAMD", true, false},
                      {"CentaurHauls", true, false},
                      {"GenuineIotel", true, false}};
  for (const row& r : rows) {
    EXPECT_EQ(QEL_rdrand32::qualifies(vendor_leaf(r.vendor), feature_leaf(r.bit)), r.expected)
        << r.vendor << " bit " << r.bit;
  }
}

TEST(Rdrand32, AnswerComesFromTheOneProcessorProbe) {
  const bool first = QEL_rdrand32::is_supported();
  EXPECT_EQ(qel::cpu::probe_count(), 1u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(QEL_rdrand32::is_supported(), first);
  }
  EXPECT_EQ(qel::cpu::probe_count(), 1u);
  // Both conditions are needed: the feature switch, which tests can clear, and the vendor and bit
  // check on the stored leaves.
  EXPECT_EQ(first, qel::cpu::has(qel::cpu::feature::rdrand) &&
                       QEL_rdrand32::qualifies(qel::cpu::vendor_leaf(), qel::cpu::feature_leaf()));
}

TEST(Rdrand32, RealInstructionDeliversChangingWords) {
  if (!QEL_rdrand32::is_supported()) {
    GTEST_SKIP() << "this processor does not qualify for RDRAND";
  }
  // Sources are reference counted, so the test gives up its reference with release and does not
  // delete the object.
  auto* source = new QEL_entropy_bull_mountain<QEL_rdrand32>();
  std::array<uint8_t, 32> a{};
  std::array<uint8_t, 32> b{};
  uint32_t produced = 0;
  EXPECT_EQ(source->get_entropy(32, a.data(), 32, &produced), 32u);
  EXPECT_EQ(produced, 32u);
  EXPECT_EQ(source->get_entropy(32, b.data(), 32, nullptr), 32u);
  EXPECT_NE(a, b);
  EXPECT_NE(a, decltype(a){});
  source->release();
}

TEST(RdrandSource, RoundsToWholeWordsWithinTheBuffer) {
  struct row {
    uint32_t requested;
    uint32_t buffer_size;
    uint32_t expected;
  };
  // The request is rounded up to a multiple of 4, then cut to the whole words that fit. 5 bytes
  // become 8 with room for 8, but only 4 with room for 7; 17 become 20; 4 with room for 3 give
  // nothing.
  const row rows[] = {{0, 16, 0},  {4, 3, 0},    {5, 8, 8},     {5, 7, 4}, {10, 16, 12},
                      {10, 10, 8}, {16, 16, 16}, {17, 100, 20}, {1, 4, 4}, {100, 8, 8}};
  for (const row& r : rows) {
    auto* source = new Source();
    // Eight spare bytes filled with a marker show a write beyond the stated size.
    std::vector<uint8_t> out(r.buffer_size + 8, 0xEE);
    uint32_t produced = 0xFFFFFFFFu;
    EXPECT_EQ(source->get_entropy(r.requested, out.data(), r.buffer_size, &produced), r.expected)
        << r.requested << "/" << r.buffer_size;
    EXPECT_EQ(produced, r.expected);
    // Words in little-endian order, nothing written after them.
    for (uint32_t i = 0; i < r.expected; ++i) {
      EXPECT_EQ(out[i], static_cast<uint8_t>(1 + i)) << i;
    }
    for (uint32_t i = r.expected; i < out.size(); ++i) {
      EXPECT_EQ(out[i], 0xEE) << i;
    }
    source->release();
  }
}

TEST(RdrandSource, NullBufferOrUnsupportedProcessorGivesNothing) {
  auto* source = new Source();
  // A marker value: when this source refuses a call it leaves the count untouched, so callers must
  // go by the return value.
  uint32_t produced = 77;
  EXPECT_EQ(source->get_entropy(16, nullptr, 16, &produced), 0u);
  EXPECT_EQ(produced, 77u);
  // The processor is not even asked when there is nowhere to put a word.
  EXPECT_EQ(source->access().attempts, 0);
  source->release();

  EXPECT_FALSE(other_vendor_access::is_supported());
  auto* other = new QEL_entropy_bull_mountain<other_vendor_access>();
  std::array<uint8_t, 16> out{};
  EXPECT_EQ(other->get_entropy(16, out.data(), 16, &produced), 0u);
  EXPECT_EQ(produced, 77u);
  EXPECT_EQ(out, decltype(out){});
  other->release();
}

using RdrandFailures = qel::test::ModuleStateTest;

TEST_F(RdrandFailures, TenFailedAttemptsFailTheContinuousTestWithoutTheErrorState) {
  auto* source = new Source();
  source->access().words_before_dying = 1;  // the second word never comes
  std::array<uint8_t, 12> out{};
  out.fill(0xEE);
  uint32_t produced = 99;
  qel::test::expect_failure<QEL_exception>([&] { source->get_entropy(12, out.data(), 12, &produced); },
                                           0xCC000009u, "Entropy failed continuous test");
  // One attempt delivered the first word, and the tenth failure in a row for the second ended the
  // call.
  EXPECT_EQ(source->access().attempts, 1 + 10);
  // The count is not written when the call throws, although one word has already reached the
  // buffer.
  EXPECT_EQ(produced, 99u);
  EXPECT_EQ(out[0], 0x01);  // the word stored before stays
  EXPECT_EQ(out[4], 0xEE);
  EXPECT_EQ(qel::module_error_state.load(), 0u);
  // A later request for a cryptographic service is still served.
  qel::test::FactoryTree tree;
  EXPECT_TRUE(tree.get<QELi_buffer>(qel::names::buffer));
  EXPECT_NO_THROW(qel::require_operational());
  source->release();
}

TEST_F(RdrandFailures, NineFailuresBeforeEachWordStillSucceed) {
  auto* source = new Source();
  source->access().failures = 9;
  std::array<uint8_t, 8> out{};
  EXPECT_EQ(source->get_entropy(8, out.data(), 8, nullptr), 8u);
  // Nine failures and one success make ten attempts for each of two words. The 18 failures in
  // total do no harm, so the limit applies to each word and not to the whole call.
  EXPECT_EQ(source->access().attempts, 20);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[4], 0x05);
  source->release();
}

TEST(SystemStateSource, PacketLayout) {
  auto* source = new QEL_win32_crypto_entropy_non_fips();
  std::vector<uint8_t> out(1000, 0xEE);
  uint32_t produced = 0;
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(source->get_entropy(16, out.data(), 1000, &produced), 480u);
  EXPECT_EQ(produced, 480u);
  // The fields are copied out, since a byte buffer read through a cast pointer would break the
  // aliasing rules.
  const auto u32 = [&](uint32_t at) {
    uint32_t v;
    std::memcpy(&v, out.data() + at, 4);
    return v;
  };
  const auto u16 = [&](uint32_t at) {
    uint16_t v;
    std::memcpy(&v, out.data() + at, 2);
    return v;
  };
  uint64_t counter;
  std::memcpy(&counter, out.data(), 8);
  EXPECT_NE(counter, 0u);
  EXPECT_EQ(u32(8), 32u);    // memory record length
  EXPECT_LE(u32(12), 100u);  // load, percent
  EXPECT_NE(u32(16), 0u);    // total physical
  EXPECT_GE(u32(16), u32(20));
  std::tm utc{};
#if defined(_WIN32)
  // The Windows function takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&utc, &before);
#else
  gmtime_r(&before, &utc);
#endif
  // The 16 bytes from offset 48 are laid out like a Windows SYSTEMTIME: year, month from 1, day of
  // the week from 0, and milliseconds last, at 62. tm_year counts from 1900, hence the addition.
  EXPECT_EQ(u16(48), utc.tm_year + 1900);
  EXPECT_GE(u16(50), 1);
  EXPECT_LE(u16(50), 12);
  EXPECT_LE(u16(52), 6);
  EXPECT_LE(u16(62), 999);
#if !defined(_WIN32)
  // The kernel's random pool; on Windows the slot holds the registry's seed value
  // (system_seed_test.cpp), which a fresh system may lack.
  EXPECT_NE(std::vector<uint8_t>(out.begin() + 64, out.begin() + 144), std::vector<uint8_t>(80, 0));
#endif
  EXPECT_EQ(u32(144), 68u);  // start-up record length
  // The start-up record begins at 144 and is 68 bytes long, so the process id follows directly at
  // 212.
  EXPECT_EQ(u32(212), qel::os::current_process_id());
  EXPECT_EQ(u32(216), qel::os::current_thread_id());
  // The rest of the packet is zero but still counts towards the 480 bytes returned, so the length
  // says nothing about how much of it varies.
  for (uint32_t i = 220; i < 480; ++i) {
    ASSERT_EQ(out[i], 0) << i;
  }
  for (uint32_t i = 480; i < out.size(); ++i) {
    ASSERT_EQ(out[i], 0xEE) << i;
  }
  source->release();
}

TEST(SystemStateSource, CopiesAsMuchOfThePacketAsTheBufferHoldsWhateverIsRequested) {
  auto* source = new QEL_win32_crypto_entropy_non_fips();
  struct row {
    uint32_t requested;
    uint32_t buffer_size;
    uint32_t expected;
  };
  // The result is the smaller of 480 and the buffer size; the requested amount plays no part. A
  // request of 0 still yields the whole packet, and one of 4000 with room for 1 yields 1.
  const row rows[] = {{0, 480, 480}, {480, 16, 16}, {4000, 1, 1}, {1, 479, 479}, {0, 0, 0}};
  for (const row& r : rows) {
    // The extra bytes hold the marker checked below, and give the row with size 0 a valid buffer
    // pointer.
    std::vector<uint8_t> out(r.buffer_size + 4, 0xEE);
    uint32_t produced = 99;
    EXPECT_EQ(source->get_entropy(r.requested, out.data(), r.buffer_size, &produced), r.expected);
    EXPECT_EQ(produced, r.expected);
    EXPECT_EQ(out[r.buffer_size], 0xEE);
  }
  // With 16 bytes: the counter and the first 8 bytes of the memory record.
  std::array<uint8_t, 16> head{};
  source->get_entropy(0, head.data(), 16, nullptr);
  uint32_t length;
  std::memcpy(&length, head.data() + 8, 4);
  EXPECT_EQ(length, 32u);
  uint32_t produced = 5;
  EXPECT_EQ(source->get_entropy(16, nullptr, 16, &produced), 0u);
  // With a null buffer this source writes 0 to the count, where the RDRAND source leaves it alone.
  EXPECT_EQ(produced, 0u);
  source->release();
}

TEST(SystemStateSource, SuccessivePacketsDiffer) {
  uint8_t a[qel::entropy_packet::size];
  uint8_t b[qel::entropy_packet::size];
  qel::build_entropy_packet(a);
  qel::build_entropy_packet(b);
  uint64_t ca;
  uint64_t cb;
  std::memcpy(&ca, a, 8);
  std::memcpy(&cb, b, 8);
  // The packet begins with the counter, which must rise strictly, so two packets built back to
  // back differ even if their clock and memory fields agree.
  EXPECT_GT(cb, ca);
#if !defined(_WIN32)
  EXPECT_NE(std::memcmp(a + 64, b + 64, 80), 0);  // fresh seed material from the kernel each time
#endif
}

TEST(EntropyChoice, SourceFollowsTheProcessorAnswer) {
  // The processor type is a template argument, so the fallback can be tested on a machine of any
  // vendor.
  QEL_interface_ptr<QELi_rand_entropy> other(qel::choose_entropy_source<other_vendor_access>());
  EXPECT_NE(dynamic_cast<QEL_win32_crypto_entropy_non_fips*>(other.get()), nullptr);
  QEL_interface_ptr<QELi_rand_entropy> here(qel::choose_entropy_source<QEL_rdrand32>());
  // Compares the choice with the real answer, so the test holds with and without RDRAND on the
  // machine.
  EXPECT_EQ(dynamic_cast<QEL_entropy_bull_mountain<QEL_rdrand32>*>(here.get()) != nullptr,
            QEL_rdrand32::is_supported());
  // With RDRAND switched off, this processor gets the system-state source too.
  qel::cpu::clear(qel::cpu::feature::rdrand);
  QEL_interface_ptr<QELi_rand_entropy> cleared(qel::choose_entropy_source<QEL_rdrand32>());
  // Restored before the check, because the switch is shared by the whole process and would
  // otherwise affect later tests.
  qel::cpu::restore();
  EXPECT_NE(dynamic_cast<QEL_win32_crypto_entropy_non_fips*>(cleared.get()), nullptr);
}

TEST(EntropyChoice, DynamicFactoryHandsOutItsOneSource) {
  qel::test::FactoryTree tree;
  auto first = tree.get<QELi_rand_entropy>(qel::names::rand_entropy);
  auto second = tree.get<QELi_rand_entropy>(qel::names::rand_entropy);
  ASSERT_TRUE(first);
  // Both requests lead to the same object, and each pointer holds its own reference to it.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(dynamic_cast<QEL_entropy_bull_mountain<QEL_rdrand32>*>(first.get()) != nullptr,
            QEL_rdrand32::is_supported());
  EXPECT_FALSE(tree.get<QELi_rand_entropy_fips>(qel::names::rand_entropy_fips));
  std::array<uint8_t, 48> out{};
  // A length that either source can fill completely: twelve RDRAND words, or the first 48 bytes of
  // the packet.
  EXPECT_EQ(first->get_entropy(48, out.data(), 48, nullptr), 48u);
}

}  // namespace
