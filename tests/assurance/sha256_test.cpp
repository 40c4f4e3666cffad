// The library's own SHA-256: FIPS 180-4 examples, NIST SHAVS byte-oriented vectors,
// incremental updates against one-shot, and OpenSSL on random inputs, each run
// through every compression function this processor can execute.
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assurance/sha256.h"
#include "core/cpu_features.h"
#include "support/hex.h"
#include "support/vector_file.h"

namespace {

using qel::sha256;
using qel::sha256_impl;
using qel::test::data_file;
using qel::test::from_hex;
using qel::test::to_hex;
using qel::test::vector_file;
using qel::test::vector_record;

// Goes through the library's dispatch, so the compression function used is the one the CPU feature
// flags select at the moment of the call.
std::vector<uint8_t> digest(const std::vector<uint8_t>& m) {
  std::vector<uint8_t> out(sha256::digest_size);
  qel::sha256_digest(m.data(), m.size(), out.data());
  return out;
}

std::vector<uint8_t> openssl_digest(const uint8_t* m, std::size_t n) {
  std::vector<uint8_t> out(SHA256_DIGEST_LENGTH);
  SHA256(m, n, out.data());
  return out;
}

// The test bodies never name a compression function: SetUp clears feature flags until dispatch can
// only pick the one in the parameter, and everything called afterwards follows that choice.
class Sha256 : public ::testing::TestWithParam<sha256_impl> {
 protected:
  void SetUp() override {
    // Dispatch prefers the SHA extensions, then AVX2, then portable code, so each case clears just
    // the features that rank above its own: two for portable, one for AVX2, none for the SHA
    // extensions.
    switch (GetParam()) {
      case sha256_impl::portable:
        qel::cpu::clear(qel::cpu::feature::sha);
        qel::cpu::clear(qel::cpu::feature::avx2);
        break;
      case sha256_impl::avx2:
        if (!qel::sha256_avx2_available()) {
          GTEST_SKIP() << "no AVX2 with BMI2 on this processor";
        }
        qel::cpu::clear(qel::cpu::feature::sha);
        break;
      case sha256_impl::shani:
        if (!qel::sha256_shani_available()) {
          GTEST_SKIP() << "no SHA extensions on this processor";
        }
        break;
    }
    // Without this check a case could pass while running a different compression function. A
    // skipped case has already returned from SetUp and does not reach it.
    ASSERT_EQ(qel::sha256_selected(), GetParam());
  }
  // GoogleTest calls this after a skip or a failed SetUp too. Flags left cleared would carry over
  // into later tests in the process, such as the dispatch test that expects the best available
  // choice.
  void TearDown() override { qel::cpu::restore(); }
};

TEST_P(Sha256, Fips180Examples) {
  struct Case {
    std::string message;
    std::size_t repeat;
    const char* md;
  };
  const Case cases[] = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    sha256 s;
    s.init();
    // The last case makes a million one-byte updates, filling each 64-byte block a byte at a time;
    // 1000000 / 64 = 15625 exactly, so padding starts on a fresh block.
    for (std::size_t i = 0; i < c.repeat; ++i) {
      s.update(reinterpret_cast<const uint8_t*>(c.message.data()), c.message.size());
    }
    // Read before final, which zeroes the whole context.
    EXPECT_EQ(s.length(), c.message.size() * c.repeat);
    uint8_t out[32];
    s.final(out);
    EXPECT_EQ(to_hex(out, 32), c.md) << '"' << c.message << "\" x " << c.repeat;
  }
}

TEST_P(Sha256, ShavsShortAndLongMessages) {
  int checked = 0;
  for (const char* file : {"sha256_short_msg.rsp", "sha256_long_msg.rsp"}) {
    const vector_file vectors(data_file(file), {{"Len", "Msg", "MD"}}, {"L"});
    for (const vector_record& r : vectors.records()) {
      // Len counts bits: a record with Len = 16 carries two message bytes.
      const std::size_t bytes = r.number("Len") / 8;
      std::vector<uint8_t> m = r.hex("Msg");
      if (bytes == 0) {
        m.clear();  // "Msg = 00" stands for the empty message
      }
      ASSERT_EQ(m.size(), bytes) << r.where();
      EXPECT_EQ(to_hex(digest(m)), r.text("MD")) << r.where();
      ++checked;
    }
  }
  // The exact count keeps a truncated file, or one that parsed to no records, from passing.
  EXPECT_EQ(checked, 65 + 12);
}

// SHAVS 6.4: each checkpoint chains 1000 digests of the three previous ones.
TEST_P(Sha256, ShavsMonteCarlo) {
  const vector_file vectors(data_file("sha256_monte.rsp"), {{"Seed"}, {"COUNT", "MD"}}, {"L"});
  const auto& records = vectors.records();
  ASSERT_TRUE(records[0].has("Seed")) << records[0].where();
  std::vector<uint8_t> seed = records[0].hex("Seed");
  int checkpoints = 0;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const vector_record& r = records[i];
    // Record 0 holds the seed, so COUNT = 0 sits at index 1; a missing or reordered checkpoint
    // would break the chain and stops the test here.
    ASSERT_EQ(r.number("COUNT"), i - 1) << r.where();
    // All three start as the seed, so the first message is the seed three times over.
    std::vector<uint8_t> md[3] = {seed, seed, seed};
    for (int j = 3; j < 1003; ++j) {
      std::vector<uint8_t> m;
      for (const auto& part : md) {
        m.insert(m.end(), part.begin(), part.end());
      }
      // The window slides only after m has been built from the old three digests; the oldest drops
      // out and the new one takes the last place.
      md[0] = md[1];
      md[1] = md[2];
      md[2] = digest(m);
    }
    seed = md[2];
    EXPECT_EQ(to_hex(seed), r.text("MD")) << r.where();
    ++checkpoints;
  }
  EXPECT_EQ(checkpoints, 10);
}

// Two and three pieces, split at every offset of messages whose lengths lie around
// one and two blocks and around the padding limit of 55/56 bytes.
TEST_P(Sha256, IncrementalUpdatesAgreeWithOneShot) {
  std::mt19937 rng(1);
  // Padding needs one byte plus an 8-byte length: 55 + 9 = 64 fits one block, 56 spills into a
  // second; likewise 119 + 9 = 128 fits two and 120 needs three.
  for (std::size_t n : {0, 1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 191, 192, 193}) {
    std::vector<uint8_t> m(n);
    for (auto& b : m) {
      b = static_cast<uint8_t>(rng());
    }
    const std::vector<uint8_t> expected = openssl_digest(m.data(), n);
    ASSERT_EQ(digest(m), expected) << n;
    for (std::size_t a = 0; a <= n; ++a) {
      // Pieces may be empty, at a = 0, b = a or b = n. Above 70 bytes b moves in steps of 7 to
      // limit the number of pairs, while a still visits every offset.
      for (std::size_t b = a; b <= n; b += (n > 70 ? 7 : 1)) {
        sha256 s;
        s.init();
        s.update(m.data(), a);
        s.update(m.data() + a, b - a);
        s.update(m.data() + b, n - b);
        uint8_t out[32];
        s.final(out);
        ASSERT_EQ(std::vector<uint8_t>(out, out + 32), expected) << "n " << n << " split " << a << "/" << b;
      }
    }
  }
}

TEST_P(Sha256, AgreesWithOpenSslOnRandomInputs) {
  std::mt19937 rng(2);
  for (int i = 0; i < 300; ++i) {
    // The first 200 messages have 0 to 299 bytes, the last 100 up to 19999, which is over 300
    // whole blocks in one call.
    std::vector<uint8_t> m(rng() % (i < 200 ? 300 : 20000));
    for (auto& b : m) {
      b = static_cast<uint8_t>(rng());
    }
    ASSERT_EQ(digest(m), openssl_digest(m.data(), m.size())) << "length " << m.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, Sha256,
                         ::testing::Values(sha256_impl::portable, sha256_impl::avx2, sha256_impl::shani),
                         [](const ::testing::TestParamInfo<sha256_impl>& param_info) {
                           switch (param_info.param) {
                             case sha256_impl::portable:
                               return std::string("Portable");
                             case sha256_impl::avx2:
                               return std::string("Avx2");
                             case sha256_impl::shani:
                               break;
                           }
                           return std::string("ShaNi");
                         });

TEST(Sha256Dispatch, PrefersShaExtensionsThenAvx2) {
  const sha256_impl expected = qel::sha256_shani_available()  ? sha256_impl::shani
                               : qel::sha256_avx2_available() ? sha256_impl::avx2
                                                              : sha256_impl::portable;
  EXPECT_EQ(qel::sha256_selected(), expected);
}

// From any state, over odd and even block counts (the AVX2 code schedules blocks
// in pairs).
TEST(Sha256Dispatch, CompressionFunctionsAgreeBlockByBlock) {
  std::mt19937 rng(3);
  std::vector<uint8_t> data(64 * 33);
  for (auto& b : data) {
    b = static_cast<uint8_t>(rng());
  }
  struct Impl {
    bool available;
    qel::sha256_block_fn blocks;
    const char* name;
  };
  const Impl impls[] = {{qel::sha256_avx2_available(), qel::sha256_blocks_avx2, "avx2"},
                        {qel::sha256_shani_available(), qel::sha256_blocks_shani, "sha extensions"}};
  for (const Impl& impl : impls) {
    if (!impl.available) {
      continue;
    }
    // The counts 1, 4, 7 and so on to 31 alternate between odd and even.
    for (std::size_t blocks = 1; blocks <= 33; blocks += 3) {
      uint32_t a[8], b[8];
      for (int i = 0; i < 8; ++i) {
        a[i] = b[i] = static_cast<uint32_t>(rng());
      }
      qel::sha256_blocks_portable(a, data.data(), blocks);
      impl.blocks(b, data.data(), blocks);
      ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << impl.name << ", " << blocks << " blocks";
    }
  }
}

TEST(Sha256Context, FinalWipesTheState) {
  sha256 s;
  s.init();
  s.update(reinterpret_cast<const uint8_t*>("secret"), 6);
  uint8_t out[32];
  s.final(out);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
  // The count covers the whole object, so a single non-zero byte left anywhere in it fails.
  EXPECT_EQ(std::count(bytes, bytes + sizeof s, 0), static_cast<long>(sizeof s));
}

}  // namespace
