// "class QELi_crypto_disk_paths": the served answer is the chooser's, on this
// processor and with features taken away; refused in the error state.
#include <gtest/gtest.h>

#include "core/cpu_features.h"
#include "disk/chosen_path.h"
#include "qel/disk_paths.h"
#include "qel/interface_names.h"
#include "support/expect_failure.h"
#include "support/factory_tree.h"
#include "support/module_state.h"

namespace {

class DiskPathsTest : public qel::test::ModuleStateTest {
 protected:
  void TearDown() override {
    qel::cpu::restore();
    ModuleStateTest::TearDown();
  }
};

constexpr disk_alg_id every_disk_alg[] = {DISK_ALG_AES_256_CBC, DISK_ALG_ZVAES_256_CBC, DISK_ALG_RC5_12,
                                          DISK_ALG_RC5_18};

// Each step takes away the feature the best remaining path needs, so the answers
// walk down to the portable and scalar code; at each step the object answers what
// the chooser answers, and an unknown id gets null.
TEST_F(DiskPathsTest, AnswersWhatTheChooserChoosesForEveryAlgorithm) {
  qel::test::FactoryTree tree;
  auto paths = tree.get<QELi_crypto_disk_paths>(qel::names::crypto_disk_paths);
  ASSERT_TRUE(paths);
  using qel::cpu::feature;
  const feature steps[] = {feature::count, feature::avx512f, feature::vaes,
                           feature::avx2,  feature::aes,     feature::ssse3};
  for (feature step : steps) {
    if (step != feature::count) {
      qel::cpu::clear(step);
    }
    for (disk_alg_id id : every_disk_alg) {
      const char* expected = qel::disk::chosen_path(id);
      ASSERT_NE(expected, nullptr) << id;
      EXPECT_STREQ(paths->chosen_path(id), expected)
          << "algorithm " << id << " step " << static_cast<int>(step);
    }
    for (uint32_t unknown : {2u, 16u, 19u, 0xFFFFFFFFu}) {
      EXPECT_EQ(paths->chosen_path(static_cast<disk_alg_id>(unknown)), nullptr) << unknown;
    }
  }
  EXPECT_STREQ(paths->chosen_path(DISK_ALG_AES_256_CBC), "portable");
  EXPECT_STREQ(paths->chosen_path(DISK_ALG_RC5_12), "scalar");
}

TEST_F(DiskPathsTest, ErrorStateRefusesConstructionAndCalls) {
  qel::test::FactoryTree tree;
  auto paths = tree.get<QELi_crypto_disk_paths>(qel::names::crypto_disk_paths);
  ASSERT_TRUE(paths);
  qel::enter_error_state();
  EXPECT_FALSE(tree.get<QELi_crypto_disk_paths>(qel::names::crypto_disk_paths));
  qel::test::expect_error_state([&] { paths->chosen_path(DISK_ALG_AES_256_CBC); });
}

}  // namespace
