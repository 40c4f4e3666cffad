// The four disk tables and the pre-boot module images through the shipped
// library's export, the way the disk-encryption software uses them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "library.h"
#include "qel/disk.h"
#include "qel/interface_names.h"

namespace {

// What each catalogue entry must report. The index is the position in the catalogue and the alg_id
// is the algorithm's own number; get_algorithm takes the first and get_boot_module the second.
struct expected_table {
  uint32_t index;
  uint32_t alg_id;
  uint16_t block_bytes, key_context_bytes;
  uint32_t key_len;
  bool has_reserved_op;
};
const expected_table tables[] = {
    {0, DISK_ALG_AES_256_CBC, 16, 512, 32, true},
    {1, DISK_ALG_RC5_12, 8, 256, 16, false},
    {2, DISK_ALG_RC5_18, 8, 256, 16, false},
    {3, DISK_ALG_ZVAES_256_CBC, 16, 512, 32, false},
};

TEST(DiskFurtherAbi, FourTablesEncryptAndDecryptThroughCopiedOperationTables) {
  qel_abi::Tree tree;
  ASSERT_NE(tree.root(), nullptr);
  auto algs = tree.get<QELi_crypto_disk_algs>(qel::names::crypto_disk_algs);
  ASSERT_TRUE(algs);
  EXPECT_EQ(algs->init_algorithms(), 1u);
  disk_alg_ops none{};
  EXPECT_EQ(algs->get_algorithm(4, &none), 0u);

  for (const auto& e : tables) {
    SCOPED_TRACE("index " + std::to_string(e.index));
    disk_alg_ops t{};
    ASSERT_EQ(algs->get_algorithm(e.index, &t), 1u);
    disk_alg_info info{};
    t.get_alg_info(&info);
    EXPECT_EQ(info.alg_id, e.alg_id);
    EXPECT_EQ(info.block_bytes, e.block_bytes);
    EXPECT_EQ(info.key_context_bytes, e.key_context_bytes);
    // Of the four tables only index 0 fills this entry, so a user of the tables has to test the
    // pointer before calling it.
    EXPECT_EQ(t.reserved_op != nullptr, e.has_reserved_op);

    std::vector<uint8_t> key(e.key_len), context(e.key_context_bytes);
    for (size_t i = 0; i < key.size(); ++i) {
      // Gives 1, 4, 7 and so on; the largest value, for i = 31, is 94, so nothing wraps.
      key[i] = uint8_t(3 * i + 1);
    }
    ASSERT_EQ(t.set_key(e.key_len, key.data(), uint32_t(context.size()), context.data()), 0u);
    // Four sectors of 512 bytes, which the calls below number 7 to 10.
    std::vector<uint8_t> plain(4 * 512), data(plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
      // The value wraps at 256: i = 20 gives 260, stored as 4. The pattern repeats every 256
      // bytes, so the four sectors hold equal plaintext.
      plain[i] = uint8_t(i * 13);
    }
    // Writes to a separate buffer so that plain stays as the reference; the decryption that
    // follows works in place.
    EXPECT_EQ(t.crypt_sectors_ex(1, context.data(), 7, 512, 4, plain.data(), data.data(), 0), 0u);
    EXPECT_NE(data, plain);
    EXPECT_EQ(t.crypt_sectors(0, context.data(), 7, 512, 4, data.data()), 0u);
    EXPECT_EQ(data, plain);
    data = plain;
    // 519 leaves a tail of 7 bytes for 16-byte blocks (32 blocks) and for 8-byte blocks (64
    // blocks). The comparison covers all 2048 bytes, so it also shows that the data after the
    // sector ends up unchanged.
    EXPECT_EQ(t.crypt_sector_multipass(1, context.data(), 9, 519, data.data()), 0u);
    EXPECT_EQ(t.crypt_sector_multipass_ex(0, context.data(), 9, 519, data.data(), 0), 0u);
    EXPECT_EQ(data, plain);
    EXPECT_EQ(t.clear_key(context.data()), 0u);
    EXPECT_EQ(context, std::vector<uint8_t>(context.size(), 0));
  }
}

TEST(DiskFurtherAbi, BootModulesAreHandedOutAsCopies) {
  qel_abi::Tree tree;
  ASSERT_NE(tree.root(), nullptr);
  auto algs = tree.get<QELi_crypto_disk_algs>(qel::names::crypto_disk_algs);
  ASSERT_TRUE(algs);
  const struct {
    disk_alg_id id;
    uint32_t size;
  } modules[] = {{DISK_ALG_AES_256_CBC, 21453},
                 {DISK_ALG_RC5_12, 3160},
                 {DISK_ALG_RC5_18, 3450},
                 {DISK_ALG_ZVAES_256_CBC, 18087}};
  for (const auto& m : modules) {
    SCOPED_TRACE("alg_id " + std::to_string(m.id));
    // Fatal on a mismatch, because the buffers and offsets below are computed from this size.
    ASSERT_EQ(algs->get_boot_module(m.id, nullptr, 0), m.size);
    // The 16 extra bytes are a guard: the library is told of the larger capacity and must still
    // stop at the image's end.
    std::vector<uint8_t> image(m.size + 16, 0xEE);
    EXPECT_EQ(algs->get_boot_module(m.id, image.data(), uint32_t(image.size())), m.size);
    EXPECT_EQ(image[m.size], 0xEE) << "no more than the image";
    // An MZ header holds the number of 512-byte pages at offset 4 and the bytes used in the last
    // page at offset 2, both low byte first. For 21453 that is 42 pages with 461 in the last: 41 *
    // 512 + 461. None of the four sizes is a multiple of 512, so the last page is always a partial
    // one.
    const uint16_t pages = uint16_t(image[4] | image[5] << 8);
    const uint16_t last = uint16_t(image[2] | image[3] << 8);
    EXPECT_EQ((pages - 1u) * 512u + last, m.size);

    std::vector<uint8_t> short_copy(100, 0xEE);
    // The stated capacity is 64 although the vector has 100 bytes, so byte 64 must keep its filler
    // while the result is still the full size.
    EXPECT_EQ(algs->get_boot_module(m.id, short_copy.data(), 64), m.size);
    EXPECT_EQ(std::memcmp(short_copy.data(), image.data(), 64), 0);
    EXPECT_EQ(short_copy[0], 'M');
    EXPECT_EQ(short_copy[1], 'Z');
    EXPECT_EQ(short_copy[64], 0xEE);

    // The module's data segment carries slot 0's record of the same algorithm.
    const uint32_t load = 16u * uint16_t(image[8] | image[9] << 8);
    // The header's length, in 16-byte paragraphs at offset 8, gives the start of the load image.
    // The word 8 bytes into that image is the data segment, counted in paragraphs from the same
    // start, hence the factor of 16 again below.
    const uint16_t data_segment = uint16_t(image[load + 8] | image[load + 9] << 8);
    disk_alg_info from_table{};
    // Modules are known by alg_id and tables by index, so the list above translates one into the
    // other.
    for (const auto& e : tables) {
      if (e.alg_id == m.id) {
        disk_alg_ops t{};
        ASSERT_EQ(algs->get_algorithm(e.index, &t), 1u);
        t.get_alg_info(&from_table);
      }
    }
    const uint8_t* data = image.data() + load + 16u * data_segment;
    const uint8_t* end = image.data() + m.size;
    // The record is compared as raw memory, so the module must store it with the same layout and
    // byte order as disk_alg_info has here.
    const auto* record = reinterpret_cast<const uint8_t*>(&from_table);
    // The search ends at the image's real size, which keeps the guard bytes out of it.
    EXPECT_NE(std::search(data, end, record, record + sizeof from_table), end);
  }
  std::vector<uint8_t> untouched(16, 0xEE);
  // An id without a module gives 0, and the destination must not be written at all.
  EXPECT_EQ(algs->get_boot_module(static_cast<disk_alg_id>(2), untouched.data(), 16), 0u);
  EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xEE));
}

}  // namespace
