// The portable AES-256 against FIPS 197 and SP 800-38A, and against OpenSSL on random
// keys and blocks.
#include "disk/aes/aes_portable.h"

#include <openssl/evp.h>

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "support/hex.h"

namespace {

using qel::test::from_hex;
using qel::test::to_hex;
namespace portable = qel::disk::aes_portable;

struct block_case {
  const char* source;
  const char* key;
  const char* plaintext;
  const char* ciphertext;
};

// FIPS 197, Appendix C.3, and SP 800-38A, F.1.5 (ECB-AES256.Encrypt).
constexpr const char* sp800_38a_key = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const block_case block_cases[] = {
    {"FIPS 197 C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"SP 800-38A F.1.5 block 1", sp800_38a_key, "6bc1bee22e409f96e93d7e117393172a",
     "f3eed1bdb5d2a03c064b5a7e3db181f8"},
    {"SP 800-38A F.1.5 block 2", sp800_38a_key, "ae2d8a571e03ac9c9eb76fac45af8e51",
     "591ccb10d410ed26dc5ba74a31362870"},
    {"SP 800-38A F.1.5 block 3", sp800_38a_key, "30c81c46a35ce411e5fbc1191a0a52ef",
     "b6ed21b99ca6f4f9f153e7b1beafed1d"},
    {"SP 800-38A F.1.5 block 4", sp800_38a_key, "f69f2445df4f9b17ad2b417be66c3710",
     "23304b7a39f9f3ff067d8d8f9e24ecc7"},
};

TEST(AesPortable, KnownAnswers) {
  for (const auto& c : block_cases) {
    SCOPED_TRACE(c.source);
    const auto key = from_hex(c.key);
    const auto plaintext = from_hex(c.plaintext);
    uint8_t context[512];
    portable::expand_key(key.data(), context);
    uint8_t block[16];
    portable::encrypt_block(context, plaintext.data(), block);
    EXPECT_EQ(to_hex(block, 16), c.ciphertext);
    portable::decrypt_block(context, block, block);  // in place
    EXPECT_EQ(to_hex(block, 16), c.plaintext);
  }
}

TEST(AesPortable, ScheduleHoldsTheFips197RoundKeys) {
  // FIPS 197, A.3: the first and last words of the AES-256 expansion of the
  // SP 800-38A key; the inverse schedule starts with the last round key.
  const auto key = from_hex(sp800_38a_key);
  uint8_t context[512];
  std::memset(context, 0xAB, sizeof context);
  portable::expand_key(key.data(), context);
  EXPECT_EQ(to_hex(context, 32), sp800_38a_key);
  EXPECT_EQ(to_hex(context + 32, 4), "9ba35411");
  EXPECT_EQ(to_hex(context + 224, 16), "fe4890d1e6188d0b046df344706c631e");
  EXPECT_EQ(to_hex(context + 256, 16), "fe4890d1e6188d0b046df344706c631e");
  EXPECT_EQ(to_hex(context + 256 + 224, 16), to_hex(context, 16));
  // The gaps after each schedule are not written.
  for (int i = 240; i < 256; ++i) {
    EXPECT_EQ(context[i], 0xAB);
    EXPECT_EQ(context[i + 256], 0xAB);
  }
}

TEST(AesPortable, AgreesWithOpenSslOnRandomKeysAndBlocks) {
  std::mt19937_64 rng(20240601);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_NE(ctx, nullptr);
  for (int trial = 0; trial < 500; ++trial) {
    uint8_t key[32], in[16], expected[16], ours[16], back[16];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, expected, &n, in, 16), 1);
    uint8_t context[512];
    portable::expand_key(key, context);
    portable::encrypt_block(context, in, ours);
    ASSERT_EQ(to_hex(ours, 16), to_hex(expected, 16)) << "trial " << trial;
    portable::decrypt_block(context, ours, back);
    ASSERT_EQ(to_hex(back, 16), to_hex(in, 16)) << "trial " << trial;
  }
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace
