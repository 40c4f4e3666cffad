// The test vectors that qel/disk.h gives for each sector construction, through the
// shipped library's tables; and the tables used from C (disk_c99.c).
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library.h"

// The function is compiled as C, so without C linkage its name would not be found when linking.
extern "C" int qel_c_disk_round_trip(const disk_alg_ops* ops);

namespace {

// SP 800-38A, F.2.5: the AES-256 key and the plaintext.
const uint8_t key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                         0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                         0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// The cases encrypt at most the first 36 bytes. The last 16, from offset 48, serve as the
// initialization vector of the with_iv case and so never overlap the data.
const uint8_t plaintext[64] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11, 0x73,
                               0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c, 0x9e, 0xb7,
                               0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51, 0x30, 0xc8, 0x1c, 0x46, 0xa3, 0x5c, 0xe4,
                               0x11, 0xe5, 0xfb, 0xc1, 0x19, 0x1a, 0x0a, 0x52, 0xef, 0xf6, 0x9f, 0x24, 0x45,
                               0xdf, 0x4f, 0x9b, 0x17, 0xad, 0x2b, 0x41, 0x7b, 0xe6, 0x6c, 0x37, 0x10};

// Blanks are dropped first, then each pair of digits becomes a byte: "f766 1d" gives f7, 66, 1d. A
// single digit left over at the end would be ignored.
std::vector<uint8_t> hex(std::string text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') {
      digits += c;
    }
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Selects which function of the operation table a case calls.
enum class construction { sectors, multipass, with_iv };

// The length of expected also sets the sector size: 72 digits mean a 36-byte sector and 40 digits
// a 20-byte one. Both are two cipher blocks and a tail of 4 bytes, for 16-byte and 8-byte blocks.
struct vector_case {
  uint32_t index;  // catalogue index
  construction how;
  const char* expected;
};

// The AES-256-CBC sectors and multi-pass vectors and the first 32 bytes of the
// ZVAES-256-CBC sectors vector are the worked examples of the construction's
// definition; the others were computed with these tables.
const vector_case cases[] = {
    {0, construction::sectors,
     "f7661dde 2d816839 8ad98e7c 3015b6e4 459a50c8 2b9371a1 40968e5d 2df0393d 2fbe813d"},
    {0, construction::multipass,
     "e2d5030d a259ec13 032c60e6 7ff9738e 27ab8dfd 70a5e1e5 7f6229dc 7dc73bb9 8be582d3"},
    {0, construction::with_iv,
     "12144974 5c3fd46f 3799c8df ba6115ed 234da8fc 515c6b9e e391ae49 33eb5c53 fef4758e"},
    {3, construction::sectors,
     "1c9514a2 c4d0e75f 429093d4 296c9680 02c9ddb3 f8e632bd cc97aa1b 50837d3b 5f83d2d5"},
    {3, construction::multipass,
     "a301fcb4 ea2f0f20 20afbe17 5ab24f00 0afe3040 6b1b71a3 91accae5 24c3de25 850c7d5a"},
    {1, construction::sectors, "e1a96214 a8c9848e 33364305 9e1180cb ae2d8a57"},
    {1, construction::multipass, "fff3c833 ace804fb 369c867b 119d2bc4 b50a07fc"},
    {2, construction::sectors, "7db00ba6 b23f2409 19f3bc70 11474993 ae2d8a57"},
    {2, construction::multipass, "100f53f5 d21d190a 2f136a00 63bc6de2 cf94743e"},
};

TEST(AbiDiskVectors, EachConstructionGivesTheDocumentedBytesAndDecryptsBack) {
  qel_abi::Tree tree;
  auto catalogue = tree.get<QELi_crypto_disk_algs>(qel::names::crypto_disk_algs);
  ASSERT_TRUE(catalogue);
  for (const vector_case& c : cases) {
    disk_alg_ops ops{};
    ASSERT_EQ(catalogue->get_algorithm(c.index, &ops), 1u);
    disk_alg_info info{};
    ops.get_alg_info(&info);
    // Sized from what the table reports, since set_key refuses a context that is too small.
    std::vector<uint8_t> context(info.key_context_bytes);
    // The tables with 8-byte blocks take the first 16 bytes of the AES key as theirs; the others
    // take all 32.
    const uint32_t key_length = info.block_bytes == 8 ? 16 : 32;
    ASSERT_EQ(ops.set_key(key_length, key, static_cast<uint32_t>(context.size()), context.data()), 0u);
    const std::vector<uint8_t> expected = hex(c.expected);
    const auto n = static_cast<uint32_t>(expected.size());
    std::vector<uint8_t> data(plaintext, plaintext + n);
    // Encryption has to come first, because the second pass decrypts the ciphertext that the first
    // one left in data.
    for (uint32_t encrypt : {1u, 0u}) {
      switch (c.how) {
        case construction::sectors:
          // One sector of n bytes with number 1. The expected RC5 results end in ae2d8a57, which
          // is the plaintext's own bytes 16 to 19: this construction leaves a tail shorter than an
          // 8-byte block as it is, while the multi-pass one changes it.
          ASSERT_EQ(ops.crypt_sectors(encrypt, context.data(), 1, n, 1, data.data()), 0u);
          break;
        case construction::multipass:
          ASSERT_EQ(ops.crypt_sector_multipass(encrypt, context.data(), 1, n, data.data()), 0u);
          break;
        case construction::with_iv:
          // The vector is passed with its length of 16 in place of a sector number, and data is
          // both source and destination.
          ASSERT_EQ(ops.crypt_with_iv(encrypt, context.data(), 16, plaintext + 48, n, 1, data.data(),
                                      data.data(), 0),
                    0u);
          break;
      }
      // Only the first pass is compared with the vector; after the second, data must equal the
      // plaintext again, which is checked once the loop is done.
      if (encrypt != 0) {
        EXPECT_EQ(data, expected) << "index " << c.index << ", case " << static_cast<int>(c.how);
      }
    }
    EXPECT_EQ(data, std::vector<uint8_t>(plaintext, plaintext + n)) << "index " << c.index;
  }
}

TEST(AbiDiskVectors, EveryTableWorksFromC) {
  qel_abi::Tree tree;
  auto catalogue = tree.get<QELi_crypto_disk_algs>(qel::names::crypto_disk_algs);
  ASSERT_TRUE(catalogue);
  for (uint32_t i = 0; i < 4; ++i) {
    disk_alg_ops ops{};
    ASSERT_EQ(catalogue->get_algorithm(i, &ops), 1u);
    // The C function answers 0 or the number of the step that failed, so the failure message tells
    // both the table and the step.
    EXPECT_EQ(qel_c_disk_round_trip(&ops), 0) << "table " << i;
  }
}

}  // namespace
