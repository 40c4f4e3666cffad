// The portable AES-256 against FIPS 197 and SP 800-38A, and against OpenSSL on random
// keys and blocks.
#include "disk/aes/aes_portable.h"

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/hex.h"
#include "support/vector_file.h"

namespace {

using qel::test::from_hex;
using qel::test::to_hex;
namespace portable = qel::disk::aes_portable;

// FIPS 197, A.3, and SP 800-38A, Appendix F: the key of the SP 800-38A examples.
constexpr const char* sp800_38a_key = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

TEST(AesPortable, KnownAnswers) {
  const qel::test::vector_file vectors(qel::test::data_file("aes256_block.txt"),
                                       {{"source", "key", "plaintext", "ciphertext"}});
  for (const qel::test::vector_record& r : vectors.records()) {
    SCOPED_TRACE(r.where() + " " + r.text("source"));
    const auto key = r.hex("key");
    const auto plaintext = r.hex("plaintext");
    ASSERT_EQ(key.size(), 32u);
    ASSERT_EQ(plaintext.size(), 16u);
    uint8_t context[512];
    portable::expand_key(key.data(), context);
    uint8_t block[16];
    portable::encrypt_block(context, plaintext.data(), block);
    EXPECT_EQ(to_hex(block, 16), r.text("ciphertext"));
    portable::decrypt_block(context, block, block);  // in place
    EXPECT_EQ(to_hex(block, 16), r.text("plaintext"));
  }
  EXPECT_EQ(vectors.records().size(), 5u);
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

// The block-run functions fill the lanes: runs of every length around the lane count,
// in place, against OpenSSL ECB.
TEST(AesPortable, BlockRunsAgreeWithOpenSslEcb) {
  std::mt19937_64 rng(20261218);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_NE(ctx, nullptr);
  for (std::size_t n = 1; n <= 3 * portable::lanes + 1; ++n) {
    SCOPED_TRACE(n);
    uint8_t key[32];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> plain(16 * n), expected(16 * n);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    int len = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, expected.data(), &len, plain.data(), static_cast<int>(plain.size())), 1);
    uint8_t context[512];
    portable::expand_key(key, context);
    portable::bitsliced_schedule encrypt, decrypt;
    portable::load_encrypt_schedule(context, encrypt);
    portable::load_decrypt_schedule(context, decrypt);
    std::vector<uint8_t> data = plain;
    portable::encrypt_blocks(encrypt, data.data(), data.data(), n);
    EXPECT_EQ(to_hex(data.data(), data.size()), to_hex(expected.data(), expected.size()));
    portable::decrypt_blocks(decrypt, data.data(), data.data(), n);
    EXPECT_EQ(to_hex(data.data(), data.size()), to_hex(plain.data(), plain.size()));
    portable::clear_schedule(encrypt);
    portable::clear_schedule(decrypt);
  }
  EVP_CIPHER_CTX_free(ctx);
}

}  // namespace
