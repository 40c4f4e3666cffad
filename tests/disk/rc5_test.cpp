// RC5-12 and RC5-18: key area, chaining, key offsets, feedback register and the
// table operations, checked against a plain model of the construction and against
// properties that need no model.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disk/alg_info.h"
#include "disk/builders.h"
#include "disk/constants.h"
#include "qel/error_codes.h"
#include "rc5_reference.h"
#include "zvaes_rc5_round_trip.h"

namespace {

using qel::test::pattern;
namespace ref = qel::test::rc5_ref;

// One RC5 variant under test: build fills the operation table, model holds the parameters for the
// plain reference, and info is the record get_alg_info must reproduce.
struct rc5_case {
  const char* name;
  bool (*build)(disk_alg_ops&);
  ref::variant model;
  const disk_alg_info* info;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter by name
// instead of as raw bytes.
void PrintTo(const rc5_case& c, std::ostream* os) { *os << c.name; }

class Rc5Test : public ::testing::TestWithParam<rc5_case> {
 protected:
  // The 37-byte key is neither a multiple of four nor a full 128 bytes, so tests using context_
  // also depend on the zero fill. area_ is the model's view of the same key and must be built from
  // key_ too, or the comparisons mean nothing.
  void SetUp() override {
    ASSERT_TRUE(GetParam().build(t_));
    key_ = pattern(37, 1);
    area_ = ref::key_area(key_);
    context_.assign(256, 0);
    ASSERT_EQ(t_.set_key(uint32_t(key_.size()), key_.data(), 256, context_.data()), 0u);
  }
  std::vector<uint8_t> with_key(const std::vector<uint8_t>& key) {
    // Filling with 0xAA first makes any key area byte that set_key leaves unwritten show up in a
    // comparison.
    std::vector<uint8_t> context(256, 0xAA);
    EXPECT_EQ(t_.set_key(uint32_t(key.size()), key.data(), 256, context.data()), 0u);
    return context;
  }

  disk_alg_ops t_{};
  std::vector<uint8_t> key_, area_, context_;
};

TEST_P(Rc5Test, TableHoldsExactlyTheProvidedSlots) {
  // The record starts zeroed because memcmp below compares the whole object, including any bytes
  // get_alg_info does not write.
  disk_alg_info info{};
  t_.get_alg_info(&info);
  EXPECT_EQ(std::memcmp(&info, GetParam().info, sizeof info), 0);
  EXPECT_NE(t_.set_key, nullptr);
  EXPECT_NE(t_.clear_key, nullptr);
  EXPECT_NE(t_.crypt_sector_multipass, nullptr);
  EXPECT_NE(t_.crypt_sectors, nullptr);
  EXPECT_NE(t_.copy_key, nullptr);
  EXPECT_NE(t_.crypt_with_iv, nullptr);
  EXPECT_NE(t_.crypt_sector_multipass_ex, nullptr);
  EXPECT_NE(t_.crypt_sectors_ex, nullptr);
  EXPECT_EQ(t_.unused6, nullptr);
  EXPECT_EQ(t_.reserved_op, nullptr);
  for (void* p : t_.unused) {
    EXPECT_EQ(p, nullptr);
  }
}

// The case with key length 7 and context size 255 breaks both rules at once. Expecting the context
// error there fixes the order of the two checks.
TEST_P(Rc5Test, SetKeyTestsContextThenKeyAndLeavesTheContextOnFailure) {
  struct {
    uint32_t key_len, context_size, expected;
  } cases[] = {
      {8, 255, qel::error_disk_context_too_small},
      {7, 256, qel::error_disk_key_too_short},
      {7, 255, qel::error_disk_context_too_small},
      {0, 256, qel::error_disk_key_too_short},
  };
  const std::vector<uint8_t> key = pattern(8, 2);
  for (const auto& c : cases) {
    std::vector<uint8_t> context(256, 0x5C);
    EXPECT_EQ(t_.set_key(c.key_len, key.data(), c.context_size, context.data()), c.expected);
    // A rejected call must not have touched the buffer, so the fill pattern has to survive whole.
    EXPECT_EQ(context, std::vector<uint8_t>(256, 0x5C));
  }
}

TEST_P(Rc5Test, KeyAreaHoldsTheZeroFilledKeyTwice) {
  // An 8-byte key is the shortest accepted length, since 7 is rejected above. The key area then
  // has 120 zero bytes after each copy.
  const std::vector<uint8_t> key8 = pattern(8, 3);
  std::vector<uint8_t> expected(256, 0);
  std::copy(key8.begin(), key8.end(), expected.begin());
  std::copy(key8.begin(), key8.end(), expected.begin() + 128);
  EXPECT_EQ(with_key(key8), expected);

  const std::vector<uint8_t> key128 = pattern(128, 4);
  expected.assign(key128.begin(), key128.end());
  expected.insert(expected.end(), key128.begin(), key128.end());
  EXPECT_EQ(with_key(key128), expected);
}

TEST_P(Rc5Test, KeyLongerThan128BytesUsesItsFirst128) {
  const std::vector<uint8_t> key300 = pattern(300, 5);
  // The context is larger than the 256 bytes needed, so that byte 256 can reveal a write past the
  // key area.
  std::vector<uint8_t> context(300, 0xAA);
  EXPECT_EQ(t_.set_key(300, key300.data(), 300, context.data()), 0u);
  EXPECT_EQ(std::vector<uint8_t>(context.begin(), context.begin() + 256),
            with_key(std::vector<uint8_t>(key300.begin(), key300.begin() + 128)));
  EXPECT_EQ(context[256], 0xAA) << "set_key writes no more than the key area";
}

TEST_P(Rc5Test, ClearKeyZeroesTheKeyArea) {
  std::vector<uint8_t> context(260, 0x77);
  EXPECT_EQ(t_.clear_key(context.data()), 0u);
  EXPECT_EQ(std::vector<uint8_t>(context.begin(), context.begin() + 256), std::vector<uint8_t>(256, 0));
  EXPECT_EQ(context[256], 0x77);
}

// Runs three table operations and the model on the same input in both directions. Decryption here
// is applied to arbitrary bytes, not to earlier ciphertext, so an error shared by both directions
// cannot cancel out.
TEST_P(Rc5Test, OperationsMatchThePlainModel) {
  const auto& v = GetParam().model;
  // The lengths cover units shorter than a block, whole blocks, and blocks with a tail. The key
  // offset returns to its start after 16 blocks, as 6 * 16 = 96 is a multiple of 32, so 512 and
  // 520 bytes (64 and 65 blocks) go round that cycle four times.
  for (uint32_t len : {1u, 7u, 8u, 9u, 15u, 16u, 31u, 64u, 100u, 512u, 520u}) {
    SCOPED_TRACE("length " + std::to_string(len));
    for (uint32_t enc : {1u, 0u}) {
      // Three units of input are made because the run of sectors uses all of them; the other two
      // operations take the first len bytes.
      const std::vector<uint8_t> in = pattern(3 * size_t(len), len + enc);

      std::vector<uint8_t> got(in.begin(), in.begin() + len);
      std::vector<uint8_t> want = got;
      t_.crypt_sector_multipass(enc, context_.data(), 0x1234567, len, got.data());
      ref::multipass(v, enc != 0, area_, 0x1234567, want.data(), len);
      EXPECT_EQ(got, want) << "multipass";

      got = in;
      want = in;
      // Starting at 0xFFFFFFFF makes the second and third units use sectors 0 and 1, which checks
      // the 32-bit wrap. For lengths below 8 the model has no whole block and leaves the data as
      // it was.
      t_.crypt_sectors(enc, context_.data(), 0xFFFFFFFF, len, 3, got.data());
      ref::blocks(v, enc != 0, area_, 0xFFFFFFFF, len, 3, want.data());
      EXPECT_EQ(got, want) << "run of sectors";

      got.assign(len, 0);
      want.assign(in.begin(), in.begin() + len);
      // Read as little-endian, these four bytes give 0x11223344, the sector passed to the model.
      const uint8_t iv[4] = {0x44, 0x33, 0x22, 0x11};
      t_.crypt_with_iv(enc, context_.data(), 4, iv, len, 1, in.data(), got.data(), 0);
      ref::unit(v, enc != 0, area_, 0x11223344, want.data(), len);
      EXPECT_EQ(got, want) << "units under an IV";
    }
  }
}

// S[j] = K[(o + j) mod 32]: a block at key offset o is the one-block unit under the
// key rotated by o words, once its plaintext is moved from the real chaining value
// (the previous ciphertext block) to the one-block unit's (s, s ^ sector_iv_mask).
TEST_P(Rc5Test, EachBlockStartsAtItsKeyOffsetAndEveryUnitRestartsAtZero) {
  const bool is_18 = GetParam().model.rounds == 18;
  // A full 128-byte key is used so that each rotation of it is again a 128-byte key, which set_key
  // stores without zero fill.
  const std::vector<uint8_t> key = pattern(128, 6);
  const std::vector<uint8_t> context = with_key(key);
  const uint32_t sector = 1000;
  const uint32_t blocks = 17;  // block 16 is back at offset 0
  // Two units of 17 blocks, 272 bytes, so that the second unit shows the offset going back to
  // zero.
  const std::vector<uint8_t> plain = pattern(2 * 8 * blocks, 7);
  std::vector<uint8_t> run = plain;
  t_.crypt_sectors(1, context.data(), sector, 8 * blocks, 2, run.data());

  for (uint32_t unit = 0; unit < 2; ++unit) {
    const uint32_t s = sector + unit;
    uint32_t offset = 0;
    for (uint32_t b = 0; b < blocks; ++b) {
      SCOPED_TRACE("unit " + std::to_string(unit) + " block " + std::to_string(b));
      // Checks the running offset against a closed form. For block 6, 36 mod 32 is 4, so RC5-18 is
      // at 4 and RC5-12 at 32 - 4 = 28. The outer reduction turns 32 into 0 for blocks 0 and 16.
      EXPECT_EQ(offset, is_18 ? (6 * b) % 32 : (32 - (6 * b) % 32) % 32);
      std::vector<uint8_t> rotated(128);
      for (uint32_t i = 0; i < 128; ++i) {
        // Four bytes make one key word, so word 0 of the rotated key is word `offset` of the
        // original, wrapping at 128 bytes.
        rotated[i] = key[(4 * offset + i) % 128];
      }
      const std::vector<uint8_t> rotated_context = with_key(rotated);
      const size_t at = 8 * (unit * blocks + b);
      uint8_t block[8];
      uint32_t chain[2] = {s, s ^ qel::disk::sector_iv_mask};
      // The first block of a unit chains from the sector pair; later ones chain from the
      // ciphertext just before them in the run.
      if (b > 0) {
        chain[0] = ref::word_at(&run[at - 8]);
        chain[1] = ref::word_at(&run[at - 4]);
      }
      // The one-block unit will XOR s into this word. Applying s here as well cancels that and
      // leaves plaintext ^ chain[0], the value the block had inside the run. For block 0, chain[0]
      // equals s, so the plaintext goes in unchanged.
      ref::put_word(block, ref::word_at(&plain[at]) ^ chain[0] ^ s);
      ref::put_word(block + 4, ref::word_at(&plain[at + 4]) ^ chain[1] ^ s ^ qel::disk::sector_iv_mask);
      t_.crypt_sectors(1, rotated_context.data(), s, 8, 1, block);
      EXPECT_EQ(std::vector<uint8_t>(block, block + 8), std::vector<uint8_t>(&run[at], &run[at + 8]));
      // Adding 26 is the same as subtracting 6 modulo 32, and keeps the unsigned offset from going
      // below zero.
      offset = (offset + (is_18 ? 6 : 26)) % 32;
    }
  }
}

// Works out the first two feedback bytes by hand from one-block encryptions, without the reference
// model, then checks where the block part of a unit ends and the feedback part begins.
TEST_P(Rc5Test, SevenByteUnitIsAllFeedbackAndEightByteUnitIsOneBlock) {
  const uint32_t s = 0xCAFE;
  // The register's first state: tail_seed[0..7] encrypted as a one-block unit of s.
  uint8_t r[8];
  std::memcpy(r, qel::disk::tail_seed, 8);
  t_.crypt_sectors(1, context_.data(), s, 8, 1, r);
  const std::vector<uint8_t> zeros(8, 0);
  std::vector<uint8_t> seven(7, 0);
  // The bytes of s in memory serve as the IV; on a little-endian host they read back as 0xCAFE,
  // the sector used for r. Zero plaintext makes each output byte equal to its mask.
  t_.crypt_with_iv(1, context_.data(), 4, reinterpret_cast<const uint8_t*>(&s), 7, 1, zeros.data(),
                   seven.data(), 0);
  EXPECT_EQ(seven[0], r[7]) << "first byte masked by the last register byte";
  // The ciphertext byte enters the register at its front: with byte 0 = 0 ^ r[7]
  // the second register state is E(r[7], r[0..6]).
  uint8_t r2[8] = {r[7], r[0], r[1], r[2], r[3], r[4], r[5], r[6]};
  // The register is encrypted again as a fresh one-block unit of the same sector, so nothing
  // chains from the previous register encryption.
  t_.crypt_sectors(1, context_.data(), s, 8, 1, r2);
  EXPECT_EQ(seven[1], r2[7]);

  // Eight bytes: one chained block, the same as the one-block run; no feedback.
  const std::vector<uint8_t> p = pattern(12, 8);
  // as_run starts as a copy of the plaintext because crypt_sectors works in place, while
  // crypt_with_iv writes to a separate output.
  std::vector<uint8_t> as_unit(8), as_run(p.begin(), p.begin() + 8), as_twelve(12);
  t_.crypt_with_iv(1, context_.data(), 4, reinterpret_cast<const uint8_t*>(&s), 8, 1, p.data(),
                   as_unit.data(), 0);
  t_.crypt_sectors(1, context_.data(), s, 8, 1, as_run.data());
  t_.crypt_with_iv(1, context_.data(), 4, reinterpret_cast<const uint8_t*>(&s), 12, 1, p.data(),
                   as_twelve.data(), 0);
  EXPECT_EQ(as_unit, as_run);
  EXPECT_EQ(std::vector<uint8_t>(as_twelve.begin(), as_twelve.begin() + 8), as_unit)
      << "a 12-byte unit is that block followed by four feedback bytes";
}

TEST_P(Rc5Test, CryptWithIvTakesUpToFourIvBytesLittleEndian) {
  const std::vector<uint8_t> p = pattern(16, 9);
  auto with_iv = [&](uint32_t iv_len, const uint8_t* iv) {
    std::vector<uint8_t> out(16);
    EXPECT_EQ(t_.crypt_with_iv(1, context_.data(), iv_len, iv, 16, 1, p.data(), out.data(), 0), 0u);
    return out;
  };
  // Encrypts the same plaintext under a plain sector number, so each IV can be checked by the
  // sector it must stand for.
  auto with_sector = [&](uint32_t s) {
    std::vector<uint8_t> out = p;
    t_.crypt_sectors(1, context_.data(), s, 16, 1, out.data());
    return out;
  };
  const uint8_t iv[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  // Two bytes 01 02 give 0x0201, with the missing high bytes zero.
  EXPECT_EQ(with_iv(2, iv), with_sector(0x0201));
  // Of six IV bytes the first four count, giving 0x04030201.
  EXPECT_EQ(with_iv(6, iv), with_sector(0x04030201));
  EXPECT_EQ(with_iv(0, iv), with_sector(0));
  // A null IV counts as sector 0 even with a nonzero length.
  EXPECT_EQ(with_iv(16, nullptr), with_sector(0));
}

// The 12-byte unit is a block plus four feedback bytes, which is accepted for a count of exactly
// one here. Counts 2 and 0 are refused, while count 0 with a 16-byte unit succeeds, so it is the
// partial block that causes the error and not the zero count.
TEST_P(Rc5Test, CryptWithIvRejectsSeveralUnitsOfAPartialBlockAfterItsCopy) {
  const std::vector<uint8_t> p = pattern(24, 10);
  std::vector<uint8_t> out(24, 0);
  EXPECT_EQ(t_.crypt_with_iv(1, context_.data(), 0, nullptr, 12, 2, p.data(), out.data(), 0),
            qel::error_disk_unit_size);
  // The input was copied to the output before the size check failed, so the caller finds plaintext
  // there, not the zeros it started with.
  EXPECT_EQ(out, p);
  EXPECT_EQ(t_.crypt_with_iv(1, context_.data(), 0, nullptr, 12, 0, p.data(), out.data(), 0),
            qel::error_disk_unit_size);
  EXPECT_EQ(t_.crypt_with_iv(1, context_.data(), 0, nullptr, 16, 0, p.data(), out.data(), 0), 0u);

  std::vector<uint8_t> one(12, 0);
  EXPECT_EQ(t_.crypt_with_iv(1, context_.data(), 0, nullptr, 12, 1, p.data(), one.data(), 0), 0u);
  std::vector<uint8_t> want(p.begin(), p.begin() + 12);
  ref::unit(GetParam().model, true, area_, 0, want.data(), 12);
  EXPECT_EQ(one, want);
}

// With a sector size that is not a multiple of 8 the run's whole blocks follow one
// another from the start of the run, and the last count * (size % 8) bytes stay.
TEST_P(Rc5Test, RunOfOddSectorsChainsBlocksBackToBackAndLeavesTheRest) {
  // Each 20-byte sector has two whole blocks and four bytes over: three sectors give 48 encrypted
  // bytes and leave the last 12 of 60 unchanged.
  const uint32_t size = 20, count = 3;
  const std::vector<uint8_t> p = pattern(size * count, 11);
  std::vector<uint8_t> run = p;
  t_.crypt_sectors(1, context_.data(), 50, size, count, run.data());
  EXPECT_EQ(std::vector<uint8_t>(run.end() - count * (size % 8), run.end()),
            std::vector<uint8_t>(p.end() - count * (size % 8), p.end()));
  for (uint32_t k = 0; k < count; ++k) {
    // Unit k's two blocks sit at 16k, not at 20k.
    std::vector<uint8_t> alone(p.begin() + 16 * k, p.begin() + 16 * k + 16);
    // Unit k still takes sector 50 + k and restarts its chain, although its data has moved to byte
    // 16k.
    t_.crypt_sectors(1, context_.data(), 50 + k, 16, 1, alone.data());
    EXPECT_EQ(alone, std::vector<uint8_t>(run.begin() + 16 * k, run.begin() + 16 * k + 16)) << "unit " << k;
  }
  std::vector<uint8_t> out(p.size());
  t_.crypt_sectors_ex(1, context_.data(), 50, size, count, p.data(), out.data(), 0);
  // The version with separate buffers must match the in-place run over all 60 bytes, so the 12
  // unencrypted bytes have to reach the output too.
  EXPECT_EQ(out, run);
}

TEST_P(Rc5Test, EverySlotRoundTrips) { qel::test::expect_round_trips(t_, context_.data(), 8); }

// The lambda supplies the suffix of each test name, which GoogleTest requires to be unique within
// the suite.
INSTANTIATE_TEST_SUITE_P(
    Variants, Rc5Test,
    ::testing::Values(rc5_case{"RC5_12", qel::disk::build_rc5_12, ref::rc5_12, &qel::disk::rc5_12_info},
                      rc5_case{"RC5_18", qel::disk::build_rc5_18, ref::rc5_18, &qel::disk::rc5_18_info}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
