// The AES-256-CBC sector cipher on both implementations: worked examples, the rules of
// every slot, agreement with OpenSSL, and portable against AES-NI on random cases.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu_features.h"
#include "core/interface_ptr.h"
#include "disk/aes/aes_256_cbc.h"
#include "disk/disk_algs.h"
#include "support/hex.h"
#include "support/instrumented.h"
#include "wide_state_check.h"
#include "xmm_probe.h"

namespace {

using qel::disk::path_slots;
using qel::test::from_hex;
using qel::test::to_hex;
using bytes = std::vector<uint8_t>;

// SP 800-38A, Appendix F: AES-256 key and plaintext.
const bytes sp_key = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// Holds four 16-byte blocks. The tests use only the first 36 bytes, which are two whole blocks
// plus a 4-byte tail, so one buffer goes through both the CBC part and the CFB-8 part of a unit.
const bytes sp_plaintext = from_hex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

// The AES-instruction implementations this processor can run: the one chosen with
// every feature, then the ones chosen with AVX-512, VAES and AVX masked in turn (each
// forced path).
std::vector<const path_slots*> aes_instruction_paths() {
  std::vector<const path_slots*> paths;
  if (!qel::cpu::has(qel::cpu::feature::aes)) {
    return paths;
  }
  auto add = [&paths] {
    const path_slots* impl = qel::disk::choose_aes_256_cbc().impl;
    if (impl != nullptr && std::find(paths.begin(), paths.end(), impl) == paths.end()) {
      paths.push_back(impl);
    }
  };
  add();
  qel::cpu::clear(qel::cpu::feature::avx512f);
  add();
  qel::cpu::clear(qel::cpu::feature::vaes);
  add();
  qel::cpu::clear(qel::cpu::feature::avx);
  add();
  qel::cpu::restore();
  return paths;
}

// The vector-permute implementations (for processors without the AES instructions)
// this processor can run: AVX2, then SSSE3 with full-width and with XMM0-7 state.
std::vector<const path_slots*> vperm_paths() {
  std::vector<const path_slots*> paths;
  auto add = [&paths] {
    const path_slots* impl = qel::disk::aes_256_cbc_vperm();
    if (impl != nullptr && std::find(paths.begin(), paths.end(), impl) == paths.end()) {
      paths.push_back(impl);
    }
  };
  add();
  qel::cpu::clear(qel::cpu::feature::avx2);
  add();
  qel::cpu::clear(qel::cpu::feature::avx);
  add();
  qel::cpu::restore();
  return paths;
}

// Every path but the portable reference.
std::vector<const path_slots*> accelerated_paths() {
  std::vector<const path_slots*> all = aes_instruction_paths();
  for (const path_slots* impl : vperm_paths()) {
    all.push_back(impl);
  }
  return all;
}

std::vector<const path_slots*> implementations() {
  std::vector<const path_slots*> all{&qel::disk::aes_256_cbc_portable};
  for (const path_slots* impl : accelerated_paths()) {
    all.push_back(impl);
  }
  return all;
}

class AesEngine : public ::testing::TestWithParam<const path_slots*> {
 protected:
  void SetUp() override { ASSERT_EQ(impl().set_key(32, sp_key.data(), 512, context_), 0u); }
  const path_slots& impl() const { return *GetParam(); }

  // Bytes 0 to 239 hold the encryption schedule, 15 round keys of 16 bytes, and bytes 256 to 495
  // the decryption schedule. The 16 bytes after each are gaps, which is why comparisons of
  // contexts cover two ranges of 240 bytes and not all 512.
  alignas(16) uint8_t context_[512]{};
};

std::string impl_name(const ::testing::TestParamInfo<const path_slots*>& info) {
  std::string name;
  for (char c : std::string(info.param->name)) {
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Implementations, AesEngine, ::testing::ValuesIn(implementations()), impl_name);

TEST(AesEngineChoice, BothImplementationsExistOnThisMachine) {
  // The build and CI machines have the AES instructions, so both paths are tested.
  if (!qel::cpu::has(qel::cpu::feature::aes)) {
    GTEST_SKIP() << "no AES instructions: only the portable implementation runs";
  }
  EXPECT_GE(implementations().size(), 2u);
}

TEST_P(AesEngine, SelfTestPasses) { EXPECT_TRUE(impl().self_test()); }

TEST_P(AesEngine, WorkedExamples) {
  const bytes sectors_expected =
      from_hex("f7661dde2d8168398ad98e7c3015b6e4459a50c82b9371a140968e5d2df0393d2fbe813d");
  const bytes multipass_expected =
      from_hex("e2d5030da259ec13032c60e67ff9738e27ab8dfd70a5e1e57f6229dc7dc73bb98be582d3");
  // The ciphertext is as long as the plaintext: bytes 0 to 31 go through CBC and bytes 32 to 35
  // through CFB-8, with no padding. Each decryption puts the plaintext back, so the multipass
  // example starts from the same input as the sector example.
  bytes data(sp_plaintext.begin(), sp_plaintext.begin() + 36);
  EXPECT_EQ(impl().crypt_sectors(1, context_, 1, 36, 1, data.data()), 0u);
  EXPECT_EQ(to_hex(data), to_hex(sectors_expected));
  EXPECT_EQ(impl().crypt_sectors(0, context_, 1, 36, 1, data.data()), 0u);
  EXPECT_EQ(to_hex(data), to_hex(sp_plaintext.data(), 36));

  EXPECT_EQ(impl().crypt_sector_multipass(1, context_, 1, 36, data.data()), 0u);
  EXPECT_EQ(to_hex(data), to_hex(multipass_expected));
  EXPECT_EQ(impl().crypt_sector_multipass(0, context_, 1, 36, data.data()), 0u);
  EXPECT_EQ(to_hex(data), to_hex(sp_plaintext.data(), 36));
}

TEST_P(AesEngine, SetKeyChecksContextSizeFirstAndUsesTheFirst32KeyBytes) {
  uint8_t context[512];
  // A fill pattern that is neither zero nor likely in a schedule, so that a write by one of the
  // refused calls below shows up.
  std::memset(context, 0x5A, sizeof context);
  // The extra 16 bytes are 0xEE so that a schedule that took them in would differ from the
  // fixture's, which comes from the 32-byte key alone.
  const bytes key48 = [] {
    bytes k = sp_key;
    k.insert(k.end(), 16, 0xEE);
    return k;
  }();
  EXPECT_EQ(impl().set_key(31, sp_key.data(), 512, context), 0xCC030002u);
  EXPECT_EQ(impl().set_key(32, sp_key.data(), 511, context), 0xCC030001u);
  // Both arguments are wrong here, and the context size code comes back, which fixes the order of
  // the two checks.
  EXPECT_EQ(impl().set_key(31, sp_key.data(), 511, context), 0xCC030001u);
  for (uint8_t b : context) {
    ASSERT_EQ(b, 0x5A) << "context changed by a failed set_key";
  }
  // Both sizes are minimums: 48 and 4096 are accepted where 32 and 512 would do. The buffer really
  // has 512 bytes, so set_key must not clear or fill up to the size it is told.
  EXPECT_EQ(impl().set_key(48, key48.data(), 4096, context), 0u);
  EXPECT_EQ(std::memcmp(context, context_, 240), 0);
  EXPECT_EQ(std::memcmp(context + 256, context_ + 256, 240), 0);
}

TEST_P(AesEngine, UnitConstructionMatchesOpenSsl) {
  // One unit = CBC under IV E(IV block) over whole blocks, then CFB-8 whose register
  // starts at the last ciphertext block: built here from OpenSSL's ECB, CBC and CFB8.
  auto openssl = [](const EVP_CIPHER* cipher, const uint8_t* iv, const uint8_t* in, int n) {
    // OpenSSL may write up to a block more than its input in one update, hence the 16 spare bytes;
    // the resize below cuts the result to what was produced.
    bytes out(n + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EVP_EncryptInit_ex(ctx, cipher, nullptr, sp_key.data(), iv);
    // Padding must be off, or CBC would add a 17th to 32nd byte to a 16-byte input and the result
    // would no longer have the length of the unit.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, in, n);
    EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(len + fin);
    return out;
  };
  std::mt19937 rng(7);
  // Lengths on both sides of one and two blocks, then sector sizes. For example 5 has only a tail,
  // 32 has only whole blocks, and 520 has 32 blocks and a tail of 8 bytes.
  for (uint32_t length : {1u, 5u, 15u, 16u, 17u, 31u, 32u, 33u, 512u, 520u, 4096u}) {
    SCOPED_TRACE(length);
    bytes data(length);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const uint32_t sector = rng();
    uint8_t iv_block[16];
    // The IV block is the 32-bit sector number four times over, in the machine's byte order. The
    // multipass slots build theirs differently, as MultipassPassesAndReversal shows.
    for (int i = 0; i < 4; ++i) std::memcpy(iv_block + 4 * i, &sector, 4);
    bytes v = openssl(EVP_aes_256_ecb(), nullptr, iv_block, 16);
    // Rounds down to whole blocks: 17 gives 16 with a tail of 1, and 5 gives 0 with a tail of 5.
    const uint32_t full = length & ~15u;
    bytes expected = openssl(EVP_aes_256_cbc(), v.data(), data.data(), static_cast<int>(full));
    // With no whole block there is no ciphertext to chain from, so v stays the encrypted IV block
    // and the CFB-8 register starts there.
    if (full != 0) v.assign(expected.end() - 16, expected.end());
    const bytes tail =
        openssl(EVP_aes_256_cfb8(), v.data(), data.data() + full, static_cast<int>(length - full));
    expected.insert(expected.end(), tail.begin(), tail.end());

    EXPECT_EQ(impl().crypt_sectors(1, context_, sector, length, 1, data.data()), 0u);
    EXPECT_EQ(to_hex(data), to_hex(expected));
  }
}

TEST_P(AesEngine, MultipassPassesAndReversal) {
  // Length 5: each pass is CFB-8 under E(IV block), so three passes with reversals
  // in between are reproduced from crypt_with_iv (same construction, caller IV).
  for (uint32_t length : {5u, 16u, 17u}) {
    SCOPED_TRACE(length);
    bytes data(length);
    // The bytes are all different, so a missing or extra reversal changes the result; a constant
    // fill would look the same reversed.
    for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(3 * i + 1);
    bytes expected = data;
    // The multipass IV block is the sector number once, low byte first, followed by twelve zero
    // bytes: 0x12345678 becomes 78 56 34 12 00 and so on. All three passes use this same block.
    uint8_t iv[16] = {0x78, 0x56, 0x34, 0x12};
    for (int pass = 1; pass <= 3; ++pass) {
      // The reversal falls between passes only, so there are two of them and the output of the
      // third pass is left in its own order.
      if (pass > 1) std::reverse(expected.begin(), expected.end());
      ASSERT_EQ(impl().crypt_with_iv(1, context_, 16, iv, length, 1, expected.data(), expected.data(), 1),
                0u);
    }
    EXPECT_EQ(impl().crypt_sector_multipass_ex(1, context_, 0x12345678, length, data.data(), 1), 0u);
    EXPECT_EQ(to_hex(data), to_hex(expected));
  }
  // One real byte gives the zero-length call a valid pointer and shows whether anything was
  // written through it.
  bytes empty_marker = {0xAA};
  EXPECT_EQ(impl().crypt_sector_multipass(1, context_, 9, 0, empty_marker.data()), 0u);
  EXPECT_EQ(empty_marker[0], 0xAA);
}

// Even a single unit of whole blocks must differ, because multipass runs three passes with
// reversals and fills its IV block with zeros where crypt_sectors repeats the sector number. The
// two slots are not interchangeable on stored data.
TEST_P(AesEngine, SectorsAndMultipassDifferForOneUnit) {
  bytes a(512, 0x11), b(512, 0x11);
  impl().crypt_sectors(1, context_, 4, 512, 1, a.data());
  impl().crypt_sector_multipass(1, context_, 4, 512, b.data());
  EXPECT_NE(a, b);
}

TEST_P(AesEngine, DecryptionRestoresPlaintextForEverySlot) {
  std::mt19937 rng(11);
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 64; ++n) lengths.push_back(n);
  lengths.push_back(512);
  for (uint32_t length : lengths) {
    SCOPED_TRACE(length);
    // Room for three units. The multipass slots take one unit, so for them the last two thirds
    // must come through unchanged, and the comparison after decryption covers that as well.
    bytes plain(3 * length);
    for (auto& x : plain) x = static_cast<uint8_t>(rng());
    const uint8_t iv[16] = {1, 2, 3};
    auto round_trip = [&](const char* slot, auto&& run) {
      bytes data = plain;
      run(1u, data.data());
      // Empty buffers always compare equal. A one-byte unit could also encrypt to itself by
      // chance, but the fixed seed gives the same data, and so the same outcome, on every run.
      if (length != 0) {
        EXPECT_NE(data, plain) << slot;
      }
      run(0u, data.data());
      EXPECT_EQ(data, plain) << slot;
    };
    round_trip("3",
               [&](uint32_t e, uint8_t* d) { impl().crypt_sector_multipass(e, context_, 77, length, d); });
    round_trip("8", [&](uint32_t e, uint8_t* d) {
      impl().crypt_sector_multipass_ex(e, context_, 77, length, d, 0);
    });
    round_trip("4", [&](uint32_t e, uint8_t* d) { impl().crypt_sectors(e, context_, 77, length, 3, d); });
    round_trip("9",
               [&](uint32_t e, uint8_t* d) { impl().crypt_sectors_ex(e, context_, 77, length, 3, d, d, 0); });
    // crypt_with_iv refuses a count above 1 unless the unit is whole blocks, so lengths such as 17
    // are tried with a single unit.
    const uint32_t units = length % 16 == 0 ? 3 : 1;
    round_trip("7", [&](uint32_t e, uint8_t* d) {
      impl().crypt_with_iv(e, context_, 3, iv, length, units, d, d, 0);
    });
  }
}

TEST_P(AesEngine, OnlyTheLowByteOfEncryptCounts) {
  bytes a(64, 7), b(64, 7);
  impl().crypt_sectors(1, context_, 3, 64, 1, a.data());
  // 0x00000101 has the low byte 01 and encrypts. 0xFFFFFF00 below is nonzero as a whole, but its
  // low byte is 00, so a test of the full 32 bits would pick the wrong direction.
  impl().crypt_sectors(0x00000101, context_, 3, 64, 1, b.data());
  EXPECT_EQ(a, b);
  impl().crypt_sectors(0xFFFFFF00, context_, 3, 64, 1, b.data());  // decrypts
  EXPECT_EQ(b, bytes(64, 7));
}

// Sector k of a run is processed under the number first + k in 32-bit arithmetic. Starting at
// 0xFFFFFFFF, the three sectors are 0xFFFFFFFF, 0 and 1, and the single calls wrap in the same way
// because first and k are both uint32_t.
TEST_P(AesEngine, RunOfSectorsEqualsSingleCallsAndWraps) {
  std::mt19937 rng(5);
  for (uint32_t first : {1000u, 0xFFFFFFFFu}) {
    for (uint32_t encrypt : {1u, 0u}) {
      SCOPED_TRACE(testing::Message() << "first " << first << " encrypt " << encrypt);
      bytes source(3 * 520);
      // Random bytes serve for decryption too: there is no padding or checksum, so any input
      // decrypts to something.
      for (auto& x : source) x = static_cast<uint8_t>(rng());
      bytes run(source.size(), 0);
      EXPECT_EQ(impl().crypt_sectors_ex(encrypt, context_, first, 520, 3, source.data(), run.data(), 0), 0u);
      bytes single = source;
      for (uint32_t k = 0; k < 3; ++k) {
        impl().crypt_sectors(encrypt, context_, first + k, 520, 1, single.data() + 520 * k);
      }
      EXPECT_EQ(run, single);
    }
  }
  // 0xFFFFFFFF + 1 is sector 0.
  bytes two(64, 0x42), zero(32, 0x42);
  impl().crypt_sectors(1, context_, 0xFFFFFFFF, 32, 2, two.data());
  impl().crypt_sectors(1, context_, 0, 32, 1, zero.data());
  EXPECT_EQ(bytes(two.begin() + 32, two.end()), zero);
}

TEST_P(AesEngine, SourceIsCopiedWhenItDiffersAndLeftAlone) {
  bytes source(4 * 512), in_place;
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  const bytes original = source;
  in_place = source;
  bytes destination(source.size(), 0);
  // Separate buffers here and the same buffer in the next call must give equal ciphertext, with
  // the source only read.
  impl().crypt_sectors_ex(1, context_, 8, 512, 4, source.data(), destination.data(), 0);
  impl().crypt_sectors(1, context_, 8, 512, 4, in_place.data());
  EXPECT_EQ(source, original);
  EXPECT_EQ(destination, in_place);
  // Count 0 or sector size 0 does nothing, not even the copy.
  bytes untouched(16, 0xCD);
  EXPECT_EQ(impl().crypt_sectors_ex(1, context_, 8, 16, 0, source.data(), untouched.data(), 0), 0u);
  EXPECT_EQ(impl().crypt_sectors_ex(1, context_, 8, 0, 1, source.data(), untouched.data(), 0), 0u);
  EXPECT_EQ(untouched, bytes(16, 0xCD));
}

TEST_P(AesEngine, CryptWithIvRules) {
  const bytes source = [] {
    bytes s(3 * 48);
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7);
    return s;
  }();
  const bytes iv40(40, 0x3C);
  // Count 2, unit 24: the copy is made, then 0xCC00000B, nothing transformed.
  bytes destination(48, 0);
  EXPECT_EQ(impl().crypt_with_iv(1, context_, 16, iv40.data(), 24, 2, source.data(), destination.data(), 0),
            0xCC00000Bu);
  EXPECT_EQ(destination, bytes(source.begin(), source.begin() + 48));
  // Count 0: 0xCC00000B for a unit that is not whole blocks, 0 otherwise.
  EXPECT_EQ(impl().crypt_with_iv(1, context_, 16, iv40.data(), 24, 0, source.data(), destination.data(), 0),
            0xCC00000Bu);
  EXPECT_EQ(impl().crypt_with_iv(1, context_, 16, iv40.data(), 32, 0, source.data(), destination.data(), 0),
            0u);
  // Count 1, unit 24: transformed, as crypt_sectors' construction with this IV.
  bytes one(source.begin(), source.begin() + 24);
  // A unit with a partial block is accepted only when it is alone; the same 24 bytes with a count
  // of 0 or 2 were refused above.
  EXPECT_EQ(impl().crypt_with_iv(1, context_, 16, iv40.data(), 24, 1, one.data(), one.data(), 0), 0u);
  EXPECT_NE(one, bytes(source.begin(), source.begin() + 24));
  // iv_len 40 uses 16 bytes; a null iv is all zero; equal units encrypt equally.
  bytes long_iv(48, 0x99), short_iv(48, 0x99), null_iv(48, 0x99), zero_iv(48, 0x99);
  const bytes zeros(16, 0);
  impl().crypt_with_iv(1, context_, 40, iv40.data(), 16, 3, long_iv.data(), long_iv.data(), 0);
  impl().crypt_with_iv(1, context_, 16, iv40.data(), 16, 3, short_iv.data(), short_iv.data(), 0);
  // The length of 40 goes with a null pointer, so the length must not lead to a read when there is
  // no IV.
  impl().crypt_with_iv(1, context_, 40, nullptr, 16, 3, null_iv.data(), null_iv.data(), 0);
  impl().crypt_with_iv(1, context_, 5, zeros.data(), 16, 3, zero_iv.data(), zero_iv.data(), 0);
  EXPECT_EQ(long_iv, short_iv);
  EXPECT_EQ(null_iv, zero_iv);
  EXPECT_NE(null_iv, long_iv);
  // Each unit starts again from the caller's IV, unlike crypt_sectors, where the sector number
  // moves on. Equal plaintext units therefore give equal ciphertext.
  EXPECT_EQ(bytes(long_iv.begin(), long_iv.begin() + 16), bytes(long_iv.begin() + 16, long_iv.begin() + 32));
  EXPECT_EQ(bytes(long_iv.begin(), long_iv.begin() + 16), bytes(long_iv.begin() + 32, long_iv.end()));
  // A short iv is zero-padded.
  bytes padded(16, 1), explicit_pad(16, 1);
  const uint8_t iv3[16] = {9, 8, 7};
  // Only three bytes of iv3 are announced; the other thirteen are zero in the array, so the call
  // with length 16 spells out the padding.
  impl().crypt_with_iv(1, context_, 3, iv3, 16, 1, padded.data(), padded.data(), 0);
  impl().crypt_with_iv(1, context_, 16, iv3, 16, 1, explicit_pad.data(), explicit_pad.data(), 0);
  EXPECT_EQ(padded, explicit_pad);
}

// The crypt slots must treat the context as read-only and keep their working state to themselves.
// Eight threads encrypt and decrypt with one schedule, each on its own copy of the data, and any
// shared scratch space could show as a mismatch.
TEST_P(AesEngine, ManyThreadsShareOneContext) {
  bytes reference(64 * 512);
  for (size_t i = 0; i < reference.size(); ++i) reference[i] = static_cast<uint8_t>(i ^ (i >> 8));
  bytes expected = reference;
  impl().crypt_sectors(1, context_, 100, 512, 64, expected.data());
  std::vector<std::thread> threads;
  // Each thread writes only its own element. These are ints because vector<bool> packs its
  // elements into shared words, and writes to neighbours would then race.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the thread runs; the other captures
    // outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      int good = 1;
      for (int round = 0; round < 20; ++round) {
        bytes data = reference;
        impl().crypt_sectors(1, context_, 100, 512, 64, data.data());
        good &= data == expected ? 1 : 0;
        impl().crypt_sectors(0, context_, 100, 512, 64, data.data());
        good &= data == reference ? 1 : 0;
      }
      ok[t] = good;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, std::vector<int>(8, 1));
}

// Each trial's input runs through the portable code once and through every path,
// which must give its bytes in every slot.
void expect_identical_to_portable(const std::vector<const path_slots*>& paths);

TEST(AesEngineAgreement, EveryAcceleratedPathIsByteIdenticalToThePortableOne) {
  if (accelerated_paths().empty()) {
    GTEST_SKIP() << "neither AES instructions nor SSSE3";
  }
  expect_identical_to_portable(accelerated_paths());
}

void expect_identical_to_portable(const std::vector<const path_slots*>& paths) {
  const path_slots& portable = qel::disk::aes_256_cbc_portable;
  std::mt19937_64 rng(20241218);
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (uint32_t n : {512u, 520u, 4096u, 100u, 1000u}) lengths.push_back(n);
  int cases = 0;
  // The fixed shapes come first; instrumented builds run fewer random trials after them.
  const int trials = QEL_TEST_INSTRUMENTED ? 400 : 1500;
  for (int trial = 0; trial < trials; ++trial) {
    uint8_t key[32];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    alignas(16) uint8_t ctx_p[512], ctx_a[512];
    ASSERT_EQ(portable.set_key(32, key, 512, ctx_p), 0u);
    uint32_t length = lengths[rng() % lengths.size()];
    // Counts across every batch and lane boundary; large units only a few at a time.
    uint32_t count = 1 + static_cast<uint32_t>(rng() % (length > 1000 ? 9 : 40));
    if (trial < 2) {  // long runs of units 2 KiB apart and more (staggered chains)
      length = trial == 0 ? 4096 : 2048;
      count = trial == 0 ? 33 : 40;
    }
    // The counts where the batches change shape: batches of eight units (seven on
    // i686 where the blocks are not 16-byte aligned), one chain more to take up a
    // remainder of one or two units, a remainder of three, and runs of several such
    // batches.
    static const uint32_t batch_counts[] = {7, 8, 9, 14, 15, 16, 17, 18, 22, 23, 64};
    const bool batch_trial = trial >= 2 && trial < 2 + 2 * static_cast<int>(std::size(batch_counts));
    if (batch_trial) {  // each count both ways, a tail on every other count
      count = batch_counts[(trial - 2) / 2];
      length = (trial / 2) % 2 == 0 ? 520 : 512;
    }
    // Sector numbers near the 32-bit wrap as often as anywhere else.
    const uint32_t sector =
        (rng() & 1) ? static_cast<uint32_t>(0 - 1 - rng() % 48) : static_cast<uint32_t>(rng());
    const uint32_t drawn = static_cast<uint32_t>(rng() & 1);
    const uint32_t encrypt = batch_trial ? static_cast<uint32_t>(trial & 1) : drawn;
    bytes data(static_cast<size_t>(length) * count);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    uint8_t iv[16];
    for (auto& b : iv) b = static_cast<uint8_t>(rng());
    // Slots 8 and 9 with either flag value, slot 9 into a separate destination.
    const uint32_t flags = static_cast<uint32_t>(rng() & 1);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " length " << length << " count " << count
                                    << " encrypt " << encrypt);
    const uint32_t units = length % 16 == 0 ? count : 1;
    // The portable bytes of every slot; crypt_sectors also 8 bytes off 16-byte
    // alignment (the i686 code then runs other loops).
    bytes sectors = data, with_iv = data, multipass = data, multipass_ex = data, sectors_ex(data.size());
    bytes unaligned(data.size() + 8);
    std::copy(data.begin(), data.end(), unaligned.begin() + 8);
    const bytes unaligned_input = unaligned;
    portable.crypt_sectors(encrypt, ctx_p, sector, length, count, sectors.data());
    portable.crypt_sectors(encrypt, ctx_p, sector, length, count, unaligned.data() + 8);
    portable.crypt_with_iv(encrypt, ctx_p, 16, iv, length, units, with_iv.data(), with_iv.data(), 0);
    portable.crypt_sector_multipass(encrypt, ctx_p, sector, length, multipass.data());
    portable.crypt_sector_multipass_ex(encrypt, ctx_p, sector, length, multipass_ex.data(), flags);
    portable.crypt_sectors_ex(encrypt, ctx_p, sector, length, count, data.data(), sectors_ex.data(), flags);
    for (const path_slots* path : paths) {
      SCOPED_TRACE(path->name);
      ASSERT_EQ(path->set_key(32, key, 512, ctx_a), 0u);
      ASSERT_EQ(std::memcmp(ctx_p, ctx_a, 240), 0);
      ASSERT_EQ(std::memcmp(ctx_p + 256, ctx_a + 256, 240), 0);
      bytes a = data;
      path->crypt_sectors(encrypt, ctx_a, sector, length, count, a.data());
      ASSERT_EQ(sectors, a) << "crypt_sectors";
      bytes ao = unaligned_input;
      path->crypt_sectors(encrypt, ctx_a, sector, length, count, ao.data() + 8);
      ASSERT_EQ(unaligned, ao) << "crypt_sectors, unaligned";
      a = data;
      path->crypt_with_iv(encrypt, ctx_a, 16, iv, length, units, a.data(), a.data(), 0);
      ASSERT_EQ(with_iv, a) << "crypt_with_iv";
      a = data;
      path->crypt_sector_multipass(encrypt, ctx_a, sector, length, a.data());
      ASSERT_EQ(multipass, a) << "crypt_sector_multipass";
      a = data;
      path->crypt_sector_multipass_ex(encrypt, ctx_a, sector, length, a.data(), flags);
      ASSERT_EQ(multipass_ex, a) << "crypt_sector_multipass_ex";
      bytes ad(data.size());
      path->crypt_sectors_ex(encrypt, ctx_a, sector, length, count, data.data(), ad.data(), flags);
      ASSERT_EQ(sectors_ex, ad) << "crypt_sectors_ex";
    }
    ++cases;
  }
  EXPECT_EQ(cases, trials);
}

#if QEL_TEST_HAS_XMM_PROBE

// Gives each register its own pattern, so a swap is noticed as well as a loss. Register 0 starts
// at 0xA0 and register 1 at 0xB1; register 7 starts at 0x117, which the cast cuts to 0x17.
qel::test::xmm_values known_xmm() {
  qel::test::xmm_values v{};
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 16; ++i) v.bytes[r][i] = static_cast<uint8_t>(0xA0 + 0x11 * r + i);
  }
  return v;
}

// Every slot of `slots` (a table or an implementation) gives back XMM0 to XMM7 with
// KEEP_VECTOR_STATE clear and is free to change them with it set.
template <class Slots>
void expect_xmm_kept_unless_saved(const Slots* aesni) {
  alignas(16) uint8_t context[512];
  bytes source(9 * 4096, 0x21), data(9 * 4096, 0x21);
  const uint8_t iv[16] = {5};
  auto u = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  struct slot_call {
    const char* name;
    const void* fn;
    uintptr_t args[9];
    int flags_index;  // -1: the slot has no flags argument
  };
  const slot_call calls[] = {
      {"set_key", reinterpret_cast<const void*>(aesni->set_key), {32, u(sp_key.data()), 512, u(context)}, -1},
      {"crypt_sector_multipass",
       reinterpret_cast<const void*>(aesni->crypt_sector_multipass),
       {1, u(context), 9, 4096, u(data.data())},
       -1},
      {"crypt_sectors",
       reinterpret_cast<const void*>(aesni->crypt_sectors),
       {1, u(context), 9, 4096, 9, u(data.data())},
       -1},
      {"crypt_with_iv",
       reinterpret_cast<const void*>(aesni->crypt_with_iv),
       {1, u(context), 16, u(iv), 4096, 9, u(source.data()), u(data.data()), 0},
       8},
      {"crypt_sector_multipass_ex",
       reinterpret_cast<const void*>(aesni->crypt_sector_multipass_ex),
       {0, u(context), 9, 4096, u(data.data()), 0},
       5},
      {"crypt_sectors_ex",
       reinterpret_cast<const void*>(aesni->crypt_sectors_ex),
       {0, u(context), 9, 4096, 9, u(source.data()), u(data.data()), 0},
       7},
  };
  ASSERT_EQ(aesni->set_key(32, sp_key.data(), 512, context), 0u);
  const auto in = known_xmm();
  for (const auto& call : calls) {
    SCOPED_TRACE(call.name);
    qel::test::xmm_values out{};
    EXPECT_EQ(qel::test::call_with_xmm_probe(call.fn, call.args, in, out), 0u);
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0) << "XMM0-7 changed with KEEP_VECTOR_STATE clear";
    if (call.flags_index >= 0) {
      uintptr_t args[9];
      std::memcpy(args, call.args, sizeof args);
      args[call.flags_index] = qel::disk::KEEP_VECTOR_STATE;
      EXPECT_EQ(qel::test::call_with_xmm_probe(call.fn, args, in, out), 0u);
      // The caller saved them itself: the function is free to use them, and does.
      EXPECT_NE(std::memcmp(&in, &out, sizeof in), 0) << "XMM0-7 untouched with KEEP_VECTOR_STATE set";
    }
  }
  // The probed calls did real work: the last decryption restored the source.
  bytes check(source.size(), 0x21);
  EXPECT_EQ(aesni->crypt_sectors_ex(1, context, 9, 4096, 9, check.data(), check.data(), 1), 0u);
  EXPECT_EQ(aesni->crypt_sectors_ex(0, context, 9, 4096, 9, check.data(), check.data(), 1), 0u);
  EXPECT_EQ(check, source);
}

TEST(AesEngineVectorState, AesNiSlotsKeepXmm0To7UnlessTheCallerSavedThem) {
  if (!qel::cpu::has(qel::cpu::feature::aes) || qel::disk::choose_aes_256_cbc().impl == nullptr) {
    GTEST_SKIP() << "no AES instructions";
  }
  // Through the pointers of a table as the catalogue hands it out.
  QEL_interface_ptr<QEL_crypto_disk_algs> catalogue(new QEL_crypto_disk_algs(0));
  disk_alg_ops table;
  ASSERT_EQ(catalogue->get_algorithm(0, &table), 1u);
  ASSERT_EQ(table.crypt_sectors_ex, qel::disk::choose_aes_256_cbc().impl->crypt_sectors_ex);
  expect_xmm_kept_unless_saved(&table);
}

TEST(AesEngineVectorState, VectorPermuteSlotsKeepXmm0To7UnlessTheCallerSavedThem) {
  if (vperm_paths().empty()) {
    GTEST_SKIP() << "no SSSE3";
  }
  for (const path_slots* path : vperm_paths()) {
    SCOPED_TRACE(path->name);
    expect_xmm_kept_unless_saved(path);
  }
}

#if QEL_TEST_HAS_WIDE_PROBE
TEST(AesEngineVectorState, FullWidthPathsKeepEveryVectorRegisterAtFullWidth) {
  if (qel::test::probed_registers() == 0) {
    GTEST_SKIP() << "no AVX: XMM0-7 are the whole state the AES-NI path may change";
  }
  int checked = 0;
  for (const path_slots* path : accelerated_paths()) {
    if (!path->keeps_full_width) continue;
    SCOPED_TRACE(path->name);
    ++checked;
    alignas(16) uint8_t context[512];
    ASSERT_EQ(path->set_key(32, sp_key.data(), 512, context), 0u);
    bytes source(9 * 4096, 0x21), data(9 * 4096, 0x21);
    const uint8_t iv[16] = {5};
    auto u = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    auto fn = [](auto f) { return reinterpret_cast<const void*>(f); };
    for (uint32_t encrypt : {1u, 0u}) {
      const uintptr_t multipass[9] = {encrypt, u(context), 9, 4096, u(data.data())};
      const uintptr_t sectors[9] = {encrypt, u(context), 9, 4096, 9, u(data.data())};
      const uintptr_t with_iv[9] = {encrypt,          u(context),     16, u(iv), 4096, 9,
                                    u(source.data()), u(data.data()), 0};
      const uintptr_t multipass_ex[9] = {encrypt, u(context), 9, 4096, u(data.data()), 0};
      const uintptr_t sectors_ex[9] = {encrypt, u(context), 9, 4096, 9, u(source.data()), u(data.data()), 0};
      qel::test::expect_full_width_kept("crypt_sector_multipass", fn(path->crypt_sector_multipass),
                                        multipass);
      qel::test::expect_full_width_kept("crypt_sectors", fn(path->crypt_sectors), sectors);
      qel::test::expect_full_width_kept("crypt_with_iv", fn(path->crypt_with_iv), with_iv);
      qel::test::expect_full_width_kept("crypt_sector_multipass_ex", fn(path->crypt_sector_multipass_ex),
                                        multipass_ex);
      qel::test::expect_full_width_kept("crypt_sectors_ex", fn(path->crypt_sectors_ex), sectors_ex);
    }
    // With KEEP_VECTOR_STATE set the upper halves are cleared (VZEROUPPER) and the
    // probe sees it.
    const uintptr_t keep[9] = {1, u(context), 9, 4096, 9, u(source.data()), u(data.data()), 1};
    const qel::test::wide_values in = qel::test::known_wide_values();
    qel::test::wide_values out{};
    qel::test::call_with_wide_probe(fn(path->crypt_sectors_ex), keep, in, out);
    EXPECT_NE(std::memcmp(in.zmm[1] + 16, out.zmm[1] + 16, 16), 0) << "upper half kept with the bit set";
    // The refused crypt_with_iv too.
    const uintptr_t refused[9] = {1, u(context), 0, 0, 24, 2, u(source.data()), u(data.data()), 0};
    EXPECT_EQ(qel::test::expect_full_width_kept("refused crypt_with_iv", fn(path->crypt_with_iv), refused),
              0xCC00000Bu);
  }
  EXPECT_GE(checked, 1) << "a processor with AVX runs a full-width path";
}
#endif

TEST(AesEngineVectorState, RefusedCryptWithIvKeepsXmm0To7Too) {
  const path_slots* aesni = qel::disk::choose_aes_256_cbc().impl;
  if (!qel::cpu::has(qel::cpu::feature::aes) || aesni == nullptr) {
    GTEST_SKIP() << "no AES instructions";
  }
  alignas(16) uint8_t context[512];
  ASSERT_EQ(aesni->set_key(32, sp_key.data(), 512, context), 0u);
  bytes source(48, 1), destination(48, 0);
  auto u = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  const uintptr_t args[9] = {1, u(context), 0, 0, 24, 2, u(source.data()), u(destination.data()), 0};
  const auto in = known_xmm();
  qel::test::xmm_values out{};
  EXPECT_EQ(
      qel::test::call_with_xmm_probe(reinterpret_cast<const void*>(aesni->crypt_with_iv), args, in, out),
      0xCC00000Bu);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
  EXPECT_EQ(destination, source);
}

#endif

}  // namespace
