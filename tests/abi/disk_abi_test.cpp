// The disk catalogue and the AES-256-CBC table as a caller that loaded the library
// sees them: tables copied out and their plain functions called directly.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "library.h"
#include "qel/disk.h"

namespace {

// SP 800-38A, Appendix F: AES-256 key and the first 36 plaintext bytes.
const uint8_t key[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                         0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                         0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// The length of 36 is two whole 16-byte blocks and a tail of 4, so both constructions have to deal
// with a partial block.
const uint8_t plaintext[36] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96, 0xe9, 0x3d, 0x7e, 0x11,
                               0x73, 0x93, 0x17, 0x2a, 0xae, 0x2d, 0x8a, 0x57, 0x1e, 0x03, 0xac, 0x9c,
                               0x9e, 0xb7, 0x6f, 0xac, 0x45, 0xaf, 0x8e, 0x51, 0x30, 0xc8, 0x1c, 0x46};
// The expected result for sector number 1 when the 36 bytes form one sector.
const uint8_t sectors_ciphertext[36] = {0xf7, 0x66, 0x1d, 0xde, 0x2d, 0x81, 0x68, 0x39, 0x8a,
                                        0xd9, 0x8e, 0x7c, 0x30, 0x15, 0xb6, 0xe4, 0x45, 0x9a,
                                        0x50, 0xc8, 0x2b, 0x93, 0x71, 0xa1, 0x40, 0x96, 0x8e,
                                        0x5d, 0x2d, 0xf0, 0x39, 0x3d, 0x2f, 0xbe, 0x81, 0x3d};
// The same key, plaintext and sector number as above give different bytes in the multi-pass
// construction.
const uint8_t multipass_ciphertext[36] = {0xe2, 0xd5, 0x03, 0x0d, 0xa2, 0x59, 0xec, 0x13, 0x03,
                                          0x2c, 0x60, 0xe6, 0x7f, 0xf9, 0x73, 0x8e, 0x27, 0xab,
                                          0x8d, 0xfd, 0x70, 0xa5, 0xe1, 0xe5, 0x7f, 0x62, 0x29,
                                          0xdc, 0x7d, 0xc7, 0x3b, 0xb9, 0x8b, 0xe5, 0x82, 0xd3};

TEST(DiskAbi, CatalogueIsCachedAndHandsOutTheAesTable) {
  // Declared outside the inner block so that it outlives the tree, which is destroyed at the
  // closing brace.
  disk_alg_ops table{};
  {
    qel_abi::Tree tree;
    auto catalogue = tree.get<QELi_crypto_disk_algs>("class QELi_crypto_disk_algs");
    ASSERT_TRUE(catalogue);
    // A second request in the same tree must give the same object, which the pointer comparison
    // checks.
    auto again = tree.get<QELi_crypto_disk_algs>("class QELi_crypto_disk_algs");
    EXPECT_EQ(catalogue.get(), again.get());
    EXPECT_EQ(catalogue->init_algorithms(), 1u);
    ASSERT_EQ(catalogue->get_algorithm(0, &table), 1u);
    disk_alg_ops none{};
    // Valid indexes are 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(catalogue->get_algorithm(4, &none), 0u);
    // A null destination with no room asks for the size alone.
    EXPECT_EQ(catalogue->get_boot_module(DISK_ALG_AES_256_CBC, nullptr, 0), 21453u);
    std::vector<uint8_t> image(100, 0);
    // With room for 100 bytes the answer is still the full 21453, so a caller finds out that the
    // copy is cut short by comparing the result with its own capacity.
    EXPECT_EQ(catalogue->get_boot_module(DISK_ALG_AES_256_CBC, image.data(), 100), 21453u);
    EXPECT_EQ(catalogue->get_boot_module(static_cast<disk_alg_id>(2), image.data(), 100), 0u);
  }
  // The copied table stays usable after the catalogue and its tree are gone.
  disk_alg_info info{};
  table.get_alg_info(&info);
  EXPECT_EQ(info.alg_id, DISK_ALG_AES_256_CBC);
  EXPECT_EQ(info.name[0], u'A');
  EXPECT_EQ(info.key_context_bytes, 512);
  EXPECT_EQ(table.unused6, nullptr);
  EXPECT_NE(table.reserved_op, nullptr);
  // This entry can be called, but it answers with an error code instead of 0.
  EXPECT_EQ(table.reserved_op(), 0xCC030003u);

  alignas(16) uint8_t context[512];
  // One byte less than the 512 reported by get_alg_info is refused, so the size of the context is
  // checked before the real key setup below.
  EXPECT_EQ(table.set_key(32, key, 511, context), 0xCC030001u);
  ASSERT_EQ(table.set_key(32, key, 512, context), 0u);
  uint8_t data[36];
  std::memcpy(data, plaintext, 36);
  // The arguments are encrypt, context, first sector number 1, 36 bytes per sector and one sector,
  // transformed in place.
  EXPECT_EQ(table.crypt_sectors(1, context, 1, 36, 1, data), 0u);
  EXPECT_EQ(std::memcmp(data, sectors_ciphertext, 36), 0);
  // Decrypts what the shorter form encrypted, so both forms must agree. Source and destination may
  // be the same buffer, and the flag doesn't alter the resulting bytes.
  EXPECT_EQ(table.crypt_sectors_ex(0, context, 1, 36, 1, data, data, qel::disk::KEEP_VECTOR_STATE), 0u);
  EXPECT_EQ(std::memcmp(data, plaintext, 36), 0);
  EXPECT_EQ(table.crypt_sector_multipass_ex(1, context, 1, 36, data, 0), 0u);
  EXPECT_EQ(std::memcmp(data, multipass_ciphertext, 36), 0);
  EXPECT_EQ(table.crypt_sector_multipass(0, context, 1, 36, data), 0u);
  EXPECT_EQ(std::memcmp(data, plaintext, 36), 0);
  // Two units of 24 bytes fill the 48; the 12 bytes after the plaintext stay zero.
  uint8_t units[48] = {};
  std::memcpy(units, plaintext, 36);
  uint8_t out[48];
  // Called without an initialization vector, the function reports an error, yet out receives the
  // input unchanged. A caller has to look at the result code, because the contents of out don't
  // show that nothing was encrypted.
  EXPECT_EQ(table.crypt_with_iv(1, context, 0, nullptr, 24, 2, units, out, 0), 0xCC00000Bu);
  EXPECT_EQ(std::memcmp(out, units, 48), 0);
  uint8_t copied[32] = {};
  // The key has 32 bytes but the destination is given as 16, so only the first 16 are copied. Byte
  // 16 of the key is 0x1f, so the zero found at copied[16] proves that the copy stopped there.
  EXPECT_EQ(table.copy_key(32, key, 16, copied), 0u);
  EXPECT_EQ(std::memcmp(copied, key, 16), 0);
  EXPECT_EQ(copied[16], 0);
  // No length is passed, so the function has to know the context's size itself, and all 512 bytes
  // must end up zero.
  EXPECT_EQ(table.clear_key(context), 0u);
  for (uint8_t b : context) {
    ASSERT_EQ(b, 0);
  }
}

}  // namespace
