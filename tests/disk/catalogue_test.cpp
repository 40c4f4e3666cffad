// The disk-algorithm catalogue: loading, table shape, boot modules, restricted mode
// with its guards, the test-only implementation switch and a failing self test.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu_features.h"
#include "core/interface_ptr.h"
#include "disk/aes/aes_256_cbc.h"
#include "disk/alg_info.h"
#include "disk/boot_modules.h"
#include "disk/builders.h"
#include "disk/copy_key.h"
#include "disk/disk_algs.h"
#include "disk/guards.h"
#include "disk/seams.h"
#include "qel/interface_names.h"
#include "support/factory_tree.h"
#include "support/module_state.h"

namespace {

using catalogue_ptr = QEL_interface_ptr<QEL_crypto_disk_algs>;
namespace seams = qel::disk::seams;

// Exercises the disk-algorithm catalogue through its own calls: tables are loaded on first use and
// copied out by index, while boot modules are looked up by algorithm id and need no loading. The
// tests also reach process-wide state, namely the CPU-feature mask, the self-test switch, the
// module error state and the targets behind the guards. A mask or switch must therefore be set
// before a catalogue's first use, and the fixture puts the first two back after each test. Later
// tests cover racing first uses, table lifetime, the factory and the plain key copy.
catalogue_ptr make_catalogue(uint32_t restricted) {
  return catalogue_ptr(new QEL_crypto_disk_algs(restricted));
}

// Views the table as 23 pointer-sized words so that tests can loop over slots by number. The index
// must be 0 to 22, and the 23 here and in the loops must match the table's layout.
void* slot(const disk_alg_ops& t, int i) {
  void* words[23];
  std::memcpy(words, &t, sizeof words);
  return words[i];
}

// Restores the seams whatever a test did with them.
class CatalogueTest : public qel::test::ModuleStateTest {
 protected:
  void TearDown() override {
    qel::cpu::restore();
    seams::fail_aes_self_test = false;
    seams::fail_zvaes_self_test = false;
    ModuleStateTest::TearDown();
  }
};

// What a caller can get wrong: a null table, an index past the tables, an unknown
// algorithm, a short boot-module buffer. Each has its answer; nothing is written
// outside what the caller gave.
TEST_F(CatalogueTest, BadArgumentsGetTheirAnswers) {
  auto catalogue = make_catalogue(0);
  // Indices 0 and 3 are valid, so there the null pointer alone must cause the refusal. 4 is the
  // first index past the end, and the two largest values would turn negative and pass a signed
  // "less than 4" check.
  struct table_row {
    uint32_t index;
    bool null_out;
  } table_rows[] = {{0, true},
                    {3, true},
                    {4, false},
                    {0x7FFFFFFF, false},
                    {0x80000000u, false},
                    {0xFFFFFFFFu, false},
                    {0xFFFFFFFFu, true}};
  for (const auto& r : table_rows) {
    SCOPED_TRACE(r.index);
    disk_alg_ops untouched;
    std::memset(&untouched, 0x77, sizeof untouched);
    disk_alg_ops out = untouched;
    EXPECT_EQ(catalogue->get_algorithm(r.index, r.null_out ? nullptr : &out), 0u);
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
  }
  uint8_t image[8];
  std::memset(image, 0x55, sizeof image);
  EXPECT_EQ(catalogue->get_boot_module(static_cast<disk_alg_id>(2), image, sizeof image), 0u);
  EXPECT_EQ(catalogue->get_boot_module(static_cast<disk_alg_id>(0xFFFFFFFFu), image, sizeof image), 0u);
  // With no capacity the answer must be the same for a real buffer and for null; the comparison
  // below then shows that none of these calls wrote to the buffer.
  EXPECT_EQ(catalogue->get_boot_module(DISK_ALG_RC5_12, image, 0),
            catalogue->get_boot_module(DISK_ALG_RC5_12, nullptr, 0));
  EXPECT_EQ(std::vector<uint8_t>(image, image + 8), std::vector<uint8_t>(8, 0x55));
  // A short buffer receives its capacity's worth and no more.
  uint8_t frame[10];
  std::memset(frame, 0x55, sizeof frame);
  // The buffer starts one byte into the frame, leaving a marker byte on each side of the two that
  // may be written. The return value is still the full module size, not the number of bytes
  // copied.
  EXPECT_GT(catalogue->get_boot_module(DISK_ALG_AES_256_CBC, frame + 1, 2), 2u);
  EXPECT_EQ(frame[0], 0x55);
  EXPECT_EQ(frame[1], 'M');
  EXPECT_EQ(frame[2], 'Z');
  EXPECT_EQ(frame[3], 0x55);
}

TEST_F(CatalogueTest, LoadsOnFirstUseAndHoldsFourTablesOfTheRightShape) {
  auto catalogue = make_catalogue(0);
  disk_alg_ops table;
  std::memset(&table, 0x77, sizeof table);
  // Asking for the last index first, without init_algorithms, shows that the lookup itself loads
  // the tables; the later init call must still answer 1.
  ASSERT_EQ(catalogue->get_algorithm(3, &table), 1u);  // loads
  disk_alg_ops untouched;
  std::memset(&untouched, 0x77, sizeof untouched);
  disk_alg_ops out = untouched;
  EXPECT_EQ(catalogue->get_algorithm(4, &out), 0u);
  EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
  EXPECT_EQ(catalogue->init_algorithms(), 1u);

  ASSERT_EQ(catalogue->get_algorithm(0, &table), 1u);
  for (int i = 0; i < 23; ++i) {
    // Slots 0 to 5 and 7 to 10 are set, ten in all; slot 6 and slots 11 to 22 must be null.
    const bool filled = i <= 5 || (i >= 7 && i <= 10);
    EXPECT_EQ(slot(table, i) != nullptr, filled) << "AES-256-CBC slot " << i;
  }
  disk_alg_info info;
  table.get_alg_info(&info);
  EXPECT_EQ(std::memcmp(&info, &qel::disk::aes_256_cbc_info, sizeof info), 0);
  EXPECT_EQ(table.reserved_op(), 0xCC030003u);
  EXPECT_EQ(table.clear_key, qel::disk::aes_256_cbc_clear_key);

  // The further tables (filled by their own builders) never use slots 6 and 10 to 22.
  for (uint32_t index = 1; index <= 3; ++index) {
    ASSERT_EQ(catalogue->get_algorithm(index, &table), 1u);
    // Slot 10 is set in the AES table but must be null in these; the rest are samples of the
    // unused range.
    for (int i : {6, 10, 11, 15, 22}) {
      EXPECT_EQ(slot(table, i), nullptr) << "table " << index << " slot " << i;
    }
  }
}

TEST_F(CatalogueTest, ChoosesAesNiWhereTheProcessorHasIt) {
  auto catalogue = make_catalogue(0);
  disk_alg_ops table;
  ASSERT_EQ(catalogue->get_algorithm(0, &table), 1u);
  // The order of preference: the AES instructions (the widest form the chooser
  // takes), else the vector-permute code (SSSE3), else the portable one.
  const auto* expected = qel::cpu::has(qel::cpu::feature::aes)       ? qel::disk::choose_aes_256_cbc().impl
                         : qel::disk::aes_256_cbc_vperm() != nullptr ? qel::disk::aes_256_cbc_vperm()
                                                                     : &qel::disk::aes_256_cbc_portable;
  EXPECT_EQ(table.crypt_sectors_ex, expected->crypt_sectors_ex);
  EXPECT_EQ(table.set_key, expected->set_key);
}

TEST_F(CatalogueTest, TestSwitchBuildsThePortableTableAndItGivesTheSameBytes) {
  qel::cpu::clear(qel::cpu::feature::aes);
  qel::cpu::clear(qel::cpu::feature::ssse3);  // else the vector-permute code
  auto portable_catalogue = make_catalogue(0);
  disk_alg_ops portable;
  ASSERT_EQ(portable_catalogue->get_algorithm(0, &portable), 1u);
  EXPECT_EQ(portable.crypt_sectors_ex, qel::disk::aes_256_cbc_portable.crypt_sectors_ex);
  qel::cpu::restore();
  auto native_catalogue = make_catalogue(0);
  disk_alg_ops native;
  ASSERT_EQ(native_catalogue->get_algorithm(0, &native), 1u);

  const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint8_t c1[512], c2[512];
  ASSERT_EQ(portable.set_key(32, key, 512, c1), 0u);
  ASSERT_EQ(native.set_key(32, key, 512, c2), 0u);
  std::vector<uint8_t> a(8 * 520), b;
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 31);
  b = a;
  portable.crypt_sectors(1, c1, 17, 520, 8, a.data());
  native.crypt_sectors(1, c2, 17, 520, 8, b.data());
  EXPECT_EQ(a, b);
}

TEST_F(CatalogueTest, FailedSelfTestLeavesTheCatalogueEmptyForGood) {
  seams::fail_aes_self_test = true;
  auto catalogue = make_catalogue(0);
  // The counter is shared by the whole process, so only its growth is meaningful.
  const int runs_before = seams::aes_self_test_runs.load();
  EXPECT_EQ(catalogue->init_algorithms(), 0u);
  seams::fail_aes_self_test = false;  // would pass now, but is not asked again
  EXPECT_EQ(catalogue->init_algorithms(), 0u);
  disk_alg_ops out;
  for (uint32_t index = 0; index < 4; ++index) {
    EXPECT_EQ(catalogue->get_algorithm(index, &out), 0u);
  }
  // Two init calls and four lookups together cost one self test: a failed load is remembered, not
  // retried.
  EXPECT_EQ(seams::aes_self_test_runs.load(), runs_before + 1);
  // Boot modules do not depend on loading; the state is untouched.
  EXPECT_EQ(catalogue->get_boot_module(DISK_ALG_AES_256_CBC, nullptr, 0), 21453u);
  // The failed self test empties this catalogue only and does not put the module into its error
  // state.
  EXPECT_EQ(qel::module_error_state.load(), 0u);
  // A new catalogue loads afresh.
  EXPECT_EQ(make_catalogue(0)->init_algorithms(), 1u);
}

// ZVAES-256-CBC runs its own known-answer test on the path it chose, once per
// catalogue; a failure leaves the catalogue empty, as AES-256-CBC's does.
TEST_F(CatalogueTest, ZvaesSelfTestRunsOnceAndAFailureEmptiesTheCatalogue) {
  const int runs_before = seams::zvaes_self_test_runs.load();
  EXPECT_EQ(make_catalogue(0)->init_algorithms(), 1u);
  EXPECT_EQ(seams::zvaes_self_test_runs.load(), runs_before + 1);

  seams::fail_zvaes_self_test = true;
  auto catalogue = make_catalogue(0);
  EXPECT_EQ(catalogue->init_algorithms(), 0u);
  seams::fail_zvaes_self_test = false;
  EXPECT_EQ(catalogue->init_algorithms(), 0u);
  disk_alg_ops out;
  for (uint32_t index = 0; index < 4; ++index) {
    EXPECT_EQ(catalogue->get_algorithm(index, &out), 0u);
  }
  EXPECT_EQ(seams::zvaes_self_test_runs.load(), runs_before + 2);
  EXPECT_EQ(qel::module_error_state.load(), 0u);

  // The failing builder keeps slots 0 and 2 only.
  seams::fail_zvaes_self_test = true;
  disk_alg_ops entry;
  std::memset(&entry, 0x55, sizeof entry);
  EXPECT_FALSE(qel::disk::build_zvaes_256_cbc(entry));
  for (int i = 0; i < 23; ++i) {
    EXPECT_EQ(slot(entry, i) != nullptr, i == 0 || i == 2) << "slot " << i;
  }
}

TEST_F(CatalogueTest, FailingBuilderKeepsSlotsZeroAndTwoOnly) {
  seams::fail_aes_self_test = true;
  disk_alg_ops entry;
  // The non-zero fill makes the null slots meaningful: they are null only if the builder cleared
  // them.
  std::memset(&entry, 0x55, sizeof entry);
  EXPECT_FALSE(qel::disk::build_aes_256_cbc_on(qel::disk::aes_256_cbc_portable, entry));
  for (int i = 0; i < 23; ++i) {
    EXPECT_EQ(slot(entry, i) != nullptr, i == 0 || i == 2) << "slot " << i;
  }
}

TEST_F(CatalogueTest, BootModuleSizesAndCopies) {
  auto catalogue = make_catalogue(0);
  struct module_case {
    disk_alg_id id;
    uint32_t size;
  };
  const module_case cases[] = {{DISK_ALG_AES_256_CBC, 21453},
                               {DISK_ALG_RC5_12, 3160},
                               {DISK_ALG_RC5_18, 3450},
                               {DISK_ALG_ZVAES_256_CBC, 18087}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(catalogue->get_boot_module(c.id, nullptr, 0), c.size);
    const auto image = qel::disk::boot_module_image(c.id);
    // The eight spare bytes show where writing stops. With capacity 100 the byte at 100 keeps its
    // marker; with capacity beyond the image, the byte just after the image does. Both calls
    // return the full size.
    std::vector<uint8_t> buffer(c.size + 8, 0xEE);
    EXPECT_EQ(catalogue->get_boot_module(c.id, buffer.data(), 100), c.size);
    EXPECT_EQ(std::memcmp(buffer.data(), image.data(), 100), 0);
    EXPECT_EQ(buffer[100], 0xEE);
    EXPECT_EQ(catalogue->get_boot_module(c.id, buffer.data(), c.size + 8), c.size);
    EXPECT_EQ(std::memcmp(buffer.data(), image.data(), c.size), 0);
    EXPECT_EQ(buffer[c.size], 0xEE);
  }
  std::vector<uint8_t> buffer(4096, 0xEE);
  EXPECT_EQ(catalogue->get_boot_module(static_cast<disk_alg_id>(2), buffer.data(), 4096), 0u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0xEE));
  // Nothing here needs the tables.
  EXPECT_EQ(catalogue->init_algorithms(), 1u);
}

TEST_F(CatalogueTest, RestrictedCatalogueHoldsGuardedAesOnly) {
  auto catalogue = make_catalogue(1);
  disk_alg_ops table, out;
  // A restricted catalogue refuses index 1, which an unrestricted one serves.
  EXPECT_EQ(catalogue->get_algorithm(1, &out), 0u);
  ASSERT_EQ(catalogue->get_algorithm(0, &table), 1u);
  EXPECT_EQ(table.set_key, qel::disk::guarded_set_key);
  EXPECT_EQ(table.clear_key, qel::disk::guarded_clear_key);
  EXPECT_EQ(table.crypt_sector_multipass, qel::disk::guarded_crypt_sector_multipass);
  EXPECT_EQ(table.crypt_sectors, qel::disk::guarded_crypt_sectors);
  EXPECT_EQ(table.copy_key, qel::disk::guarded_copy_key);
  EXPECT_NE(table.crypt_sectors_ex, nullptr);  // slots 7 to 10 are the builder's
  EXPECT_EQ(table.reserved_op(), 0xCC030003u);
  EXPECT_EQ(catalogue->get_boot_module(DISK_ALG_RC5_12, nullptr, 0), 0u);
  EXPECT_EQ(catalogue->get_boot_module(DISK_ALG_ZVAES_256_CBC, nullptr, 0), 0u);
  EXPECT_EQ(catalogue->get_boot_module(DISK_ALG_AES_256_CBC, nullptr, 0), 21453u);

  // Operational: the guards forward to the real functions.
  const disk_alg_ops targets = qel::disk::guarded_targets.load();
  EXPECT_NE(targets.set_key, nullptr);
  // A target that pointed back at its guard would make the guard call itself without end.
  EXPECT_NE(targets.set_key, qel::disk::guarded_set_key);
  EXPECT_EQ(targets.crypt_sectors_ex, table.crypt_sectors_ex);
  uint8_t key[40] = {9, 9, 9};
  uint8_t context[512], reference[512];
  // The 31-byte key length is refused by an error code that differs from the guards' own two,
  // 0xCC000007 and 0xCC000009.
  EXPECT_EQ(table.set_key(31, key, 512, context), 0xCC030002u);
  ASSERT_EQ(table.set_key(32, key, 512, context), 0u);
  ASSERT_EQ(targets.set_key(32, key, 512, reference), 0u);
  // Both arrays start uninitialised, and only the first 240 of their 512 bytes are compared.
  EXPECT_EQ(std::memcmp(context, reference, 240), 0);
  uint8_t a[64] = {1}, b[64] = {1};
  EXPECT_EQ(table.crypt_sectors(1, context, 5, 64, 1, a), 0u);
  targets.crypt_sectors(1, reference, 5, 64, 1, b);
  EXPECT_EQ(std::memcmp(a, b, 64), 0);
  EXPECT_EQ(table.crypt_sector_multipass(1, context, 5, 64, a), 0u);
  uint8_t copy[8] = {};
  EXPECT_EQ(table.copy_key(40, key, 8, copy), 0u);
  EXPECT_EQ(std::memcmp(copy, key, 8), 0);
  EXPECT_EQ(table.clear_key(context), 0u);
  // The OR is zero only if both bytes are, so clearing must reach both ends of the 512-byte
  // context.
  EXPECT_EQ(context[0] | context[511], 0);

  // Error state: every guard refuses and calls nothing.
  qel::enter_error_state();
  // Marker values in the context, data and copy buffers reveal a guard that returns the error but
  // still runs its target.
  std::memset(context, 0x33, sizeof context);
  uint8_t data[64] = {7};
  EXPECT_EQ(table.set_key(32, key, 512, context), 0xCC000009u);
  EXPECT_EQ(table.clear_key(context), 0xCC000009u);
  EXPECT_EQ(table.crypt_sector_multipass(1, context, 5, 64, data), 0xCC000009u);
  EXPECT_EQ(table.crypt_sectors(1, context, 5, 64, 1, data), 0xCC000009u);
  uint8_t refused_copy[8] = {};
  EXPECT_EQ(table.copy_key(40, key, 8, refused_copy), 0xCC000009u);
  EXPECT_EQ(context[0], 0x33);
  EXPECT_EQ(context[511], 0x33);
  EXPECT_EQ(data[0], 7);
  EXPECT_EQ(refused_copy[0], 0);
}

TEST_F(CatalogueTest, GuardWithoutTargetAnswers0xCC000007) {
  // Before any restricted load in this process the targets are empty; afterwards a
  // catalogue whose self test failed never installs guards, so here the empty state
  // is shown directly on the targets table.
  const disk_alg_ops saved = qel::disk::guarded_targets.load();
  disk_alg_ops empty;
  std::memset(&empty, 0, sizeof empty);
  qel::disk::guarded_targets.store(empty);
  uint8_t buffer[8];
  EXPECT_EQ(qel::disk::guarded_copy_key(1, buffer, 1, buffer), 0xCC000007u);
  EXPECT_EQ(qel::disk::guarded_clear_key(buffer), 0xCC000007u);
  qel::enter_error_state();
  // Both conditions hold now, the missing target and the error state, and the error state decides
  // the answer.
  EXPECT_EQ(qel::disk::guarded_copy_key(1, buffer, 1, buffer), 0xCC000009u);
  qel::disk::guarded_targets.store(saved);
}

TEST_F(CatalogueTest, UnrestrictedTablesWorkInTheErrorState) {
  auto catalogue = make_catalogue(0);
  // Entered before the first lookup, so the load itself, with its self test, also has to succeed
  // in the error state.
  qel::enter_error_state();
  disk_alg_ops table;
  ASSERT_EQ(catalogue->get_algorithm(0, &table), 1u);
  uint8_t key[32] = {}, context[512];
  EXPECT_EQ(table.set_key(32, key, 512, context), 0u);
}

TEST_F(CatalogueTest, ConcurrentFirstUseLoadsOnceAndEveryoneSeesFourTables) {
  for (int round = 0; round < 10; ++round) {
    // A catalogue loads only once, so each round needs a new one to repeat the race.
    auto catalogue = make_catalogue(0);
    const int runs_before = seams::aes_self_test_runs.load();
    std::vector<std::thread> threads;
    std::vector<uint32_t> answers(8, 0);
    for (int t = 0; t < 8; ++t) {
      // The thread number is captured by value because the loop goes on changing it. Each thread
      // writes its own element of a vector sized beforehand, so the answers need no lock.
      threads.emplace_back([&, t] {
        disk_alg_ops out;
        // Index 3 is the last table, so a thread that saw a half-filled catalogue would get 0.
        answers[t] = catalogue->get_algorithm(3, &out);
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(answers, std::vector<uint32_t>(8, 1));
    EXPECT_EQ(seams::aes_self_test_runs.load(), runs_before + 1);
  }
}

TEST_F(CatalogueTest, CopiedTableOutlivesTheCatalogue) {
  disk_alg_ops table;
  {
    // The inner scope ends the catalogue pointer's life before the table is used; the copied
    // function pointers must work without it.
    auto catalogue = make_catalogue(0);
    ASSERT_EQ(catalogue->get_algorithm(0, &table), 1u);
  }
  uint8_t key[32] = {4}, context[512], data[32] = {};
  EXPECT_EQ(table.set_key(32, key, 512, context), 0u);
  EXPECT_EQ(table.crypt_sectors(1, context, 0, 32, 1, data), 0u);
}

TEST_F(CatalogueTest, DynamicFactoryServesOneCachedUnrestrictedCatalogue) {
  qel::test::FactoryTree tree;
  auto first = tree.get<QELi_crypto_disk_algs>(qel::names::crypto_disk_algs);
  auto second = tree.get<QELi_crypto_disk_algs>(qel::names::crypto_disk_algs);
  ASSERT_TRUE(first);
  // Equal pointers mean the second request returned the cached object and did not create another.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first->init_algorithms(), 1u);
  disk_alg_ops table;
  EXPECT_EQ(first->get_algorithm(1, &table), 1u);  // unrestricted: all four
  EXPECT_EQ(first->get_boot_module(DISK_ALG_RC5_18, nullptr, 0), 3450u);
}

TEST(CopyKey, CopiesTheShorterLengthAndHandlesOverlap) {
  uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t out[8] = {};
  // The lengths are 16 and 4, so four bytes are copied and out[4] stays zero.
  EXPECT_EQ(qel::disk::copy_key(16, key, 4, out), 0u);
  EXPECT_EQ(out[3], 4);
  EXPECT_EQ(out[4], 0);
  // Here the source is the shorter: its two bytes land in out[4] and out[5], and the rest of the
  // destination is left alone, not padded.
  EXPECT_EQ(qel::disk::copy_key(2, key, 8, out + 4), 0u);
  EXPECT_EQ(out[5], 2);
  EXPECT_EQ(out[6], 0);
  uint8_t overlap[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The destination starts two bytes into the source. A plain forward byte loop would read bytes
  // it had already overwritten and repeat 0, 1 to the end; the expected result needs a copy that
  // allows overlap.
  EXPECT_EQ(qel::disk::copy_key(8, overlap, 8, overlap + 2), 0u);
  const uint8_t expected[10] = {0, 1, 0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(std::memcmp(overlap, expected, 10), 0);
}

}  // namespace
