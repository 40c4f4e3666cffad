// "class QELi_crypto_disk_paths" requested by name from the shipped library: every
// disk algorithm is named one of its family's paths, an unknown id none.
#include <cstring>
#include <initializer_list>

#include <gtest/gtest.h>

#include "library.h"
#include "qel/disk_paths.h"

namespace {

bool one_of(const char* answer, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (answer != nullptr && std::strcmp(answer, name) == 0) {
      return true;
    }
  }
  return false;
}

TEST(DiskPathsAbi, NamesThePathOfEveryAlgorithm) {
  qel_abi::Tree tree;
  auto paths = tree.get<QELi_crypto_disk_paths>("class QELi_crypto_disk_paths");
  ASSERT_TRUE(paths);
  for (disk_alg_id id : {DISK_ALG_AES_256_CBC, DISK_ALG_ZVAES_256_CBC}) {
    const char* answer = paths->chosen_path(id);
    EXPECT_TRUE(one_of(answer, {"VAES-512", "VAES-256", "AES-NI", "vector permute", "portable"}))
        << id << ": " << (answer != nullptr ? answer : "null");
  }
  for (disk_alg_id id : {DISK_ALG_RC5_12, DISK_ALG_RC5_18}) {
    const char* answer = paths->chosen_path(id);
    EXPECT_TRUE(one_of(answer, {"AVX-512 lanes", "AVX2 lanes", "scalar"}))
        << id << ": " << (answer != nullptr ? answer : "null");
  }
  EXPECT_EQ(paths->chosen_path(static_cast<disk_alg_id>(2)), nullptr);
  // The same text on every call: static, not the caller's to free.
  EXPECT_EQ(paths->chosen_path(DISK_ALG_AES_256_CBC), paths->chosen_path(DISK_ALG_AES_256_CBC));
  EXPECT_TRUE(tree.get<QELi_crypto_disk_paths>("CLASS qeli_crypto_disk_paths"));
}

}  // namespace
