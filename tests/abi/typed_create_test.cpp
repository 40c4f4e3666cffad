// qel::create<T>(root): the name comes from T, and an object that is not a T comes
// back as null instead of as a T whose slots belong to another interface.
#include <gtest/gtest.h>

#include "library.h"

namespace {

template <class T>
bool served_as_itself(QELi_factory* root) {
  auto object = qel::create<T>(root);
  return object && dynamic_cast<T*>(static_cast<QELi_instance*>(object.get())) == object.get();
}

TEST(AbiTypedCreate, EveryServedInterfaceComesFromItsTypeAlone) {
  qel_abi::Tree tree;
  QELi_factory* root = tree.root();
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(qel::interface_name<QELi_buffer>::value, "class QELi_buffer");
  EXPECT_TRUE(served_as_itself<QELi_buffer>(root));
  EXPECT_TRUE(served_as_itself<QELi_crypto_sym_encryptor>(root));
  EXPECT_TRUE(served_as_itself<QELi_crypto_enc_data>(root));
  EXPECT_TRUE(served_as_itself<QELi_crypto_digest_gen>(root));
  EXPECT_TRUE(served_as_itself<QELi_crypto_pkcs5_hash_gen>(root));
  EXPECT_TRUE(served_as_itself<QELi_crypto_pkcs5_hash_gen2>(root));
  EXPECT_TRUE(served_as_itself<QELi_crypto_pkcs8_to_binary_converter>(root));
  EXPECT_TRUE(served_as_itself<QELi_rand_source>(root));
  EXPECT_TRUE(served_as_itself<QELi_rand_entropy>(root));
  EXPECT_TRUE(served_as_itself<QELi_crypto_asym_key_gen2>(root));
  EXPECT_TRUE(served_as_itself<QELi_crypto_asym_encryptor_var_pad>(root));
  EXPECT_TRUE(served_as_itself<QELi_crypto_self_tests>(root));
  EXPECT_TRUE(served_as_itself<QELi_fips_mode>(root));
  EXPECT_TRUE(served_as_itself<QELi_integrity_check>(root));
  EXPECT_TRUE(served_as_itself<QELi_crypto_disk_algs>(root));
  EXPECT_TRUE(served_as_itself<QELi_mutex>(root));
  EXPECT_TRUE(served_as_itself<QELi_event>(root));
  EXPECT_TRUE(served_as_itself<QELi_thread_manager>(root));
  // Served by no factory of the library.
  EXPECT_FALSE(qel::create<QELi_rand_entropy_fips>(root));
}

TEST(AbiTypedCreate, ANameOfAnotherInterfaceGivesNull) {
  qel_abi::Tree tree;
  QELi_factory* root = tree.root();
  ASSERT_NE(root, nullptr);
  EXPECT_FALSE(qel::create<QELi_buffer>(root, qel::names::mutex));
  EXPECT_FALSE(qel::create<QELi_crypto_digest_gen>(root, qel::names::crypto_sym_encryptor));
  EXPECT_FALSE(qel::create<QELi_crypto_disk_algs>(root, qel::names::integrity_check));
  // The right name in another case still works: names compare without regard to case.
  EXPECT_TRUE(qel::create<QELi_buffer>(root, "CLASS qeli_BUFFER"));
}

}  // namespace
