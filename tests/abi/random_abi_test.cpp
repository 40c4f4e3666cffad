// Randomness, RSA keys and encryption, and the self tests as seen from a caller that
// loaded the library at run time.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "library.h"

namespace {

using bytes = std::vector<uint8_t>;

// Copies the buffer's bytes into a vector so they can be compared and outlive later changes to the
// buffer. Size 0 is answered before data() is asked for, so nothing depends on what an empty
// buffer returns there.
bytes contents(QELi_buffer* b) { return b->size() == 0 ? bytes{} : bytes(b->data(), b->data() + b->size()); }

TEST(RandomAbi, RandomSourceAndEntropySource) {
  qel_abi::Tree tree;
  auto random = tree.get<QELi_rand_source>(qel::names::rand_source);
  auto again = tree.get<QELi_rand_source>(qel::names::rand_source);
  ASSERT_TRUE(random);
  EXPECT_EQ(random.get(), again.get()) << "one generator per tree";
  bytes a(64), b(64);
  EXPECT_EQ(random->get_random(64, a.data()), 0u);
  // 11 is the length of the text without its terminating zero.
  random->add_seed(reinterpret_cast<const uint8_t*>("caller seed"), 11);
  EXPECT_EQ(random->get_random(64, b.data()), 0u);
  EXPECT_NE(a, b);
  // The vector started as 64 zero bytes, so equality here would mean that get_random answered 0
  // without writing anything.
  EXPECT_NE(a, bytes(64, 0));

  auto entropy = tree.get<QELi_rand_entropy>(qel::names::rand_entropy);
  ASSERT_TRUE(entropy);
  bytes raw(48);
  uint32_t produced = 0;
  // The amount is reported twice, as the return value and through the last argument, and both must
  // be the full 48.
  EXPECT_EQ(entropy->get_entropy(48, raw.data(), 48, &produced), 48u);
  EXPECT_EQ(produced, 48u);
  EXPECT_FALSE(tree.get<QELi_rand_entropy_fips>(qel::names::rand_entropy_fips));
}

TEST(RandomAbi, GeneratedKeysEncryptAndDecryptBlockWise) {
  qel_abi::Tree tree;
  auto keys = tree.get<QELi_crypto_asym_key_gen2>(qel::names::crypto_asym_key_gen2);
  auto encryptor = tree.get<QELi_crypto_asym_encryptor_var_pad>(qel::names::crypto_asym_encryptor_var_pad);
  auto record = tree.get<QELi_crypto_enc_data>(qel::names::crypto_enc_data);
  auto input = tree.get<QELi_buffer>(qel::names::buffer);
  auto output = tree.get<QELi_buffer>(qel::names::buffer);
  ASSERT_TRUE(keys && encryptor && record && input && output);
  keys->generate_key_pair();
  QELi_buffer* public_key = keys->get_public_key();
  QELi_buffer* private_key = keys->get_private_key();
  uint32_t block = 0;
  uint32_t maximum = 0;
  encryptor->get_block_sizes(public_key, &block, &maximum, u"RSA_PKCS1");
  EXPECT_EQ(block, 256u);
  EXPECT_EQ(maximum, 245u);

  bytes text(700);
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<uint8_t>(i * 7);
  }
  input->assign(text.data(), static_cast<uint32_t>(text.size()));
  encryptor->encrypt(public_key, input.get(), record.get(), u"RSA-PKCS1");
  EXPECT_EQ(record->encrypted_data()->size(), 3u * 256);
  EXPECT_EQ(record->algorithm(), 6);
  encryptor->decrypt(private_key, record.get(), output.get());
  EXPECT_EQ(contents(output.get()), text);

  // The exports: SubjectPublicKeyInfo ends with the RSAPublicKey.
  keys->export_public_key(2, output.get());
  const bytes spki = contents(output.get());
  const bytes pub = contents(public_key);
  ASSERT_GT(spki.size(), pub.size());
  EXPECT_EQ(bytes(spki.end() - static_cast<long>(pub.size()), spki.end()), pub);

  // Failures arrive as the library's exception classes.
  if (qel_abi::catches_library_exceptions) {
    try {
      encryptor->decrypt(public_key, record.get(), output.get());
      FAIL() << "no exception";
    } catch (const QEL_crypto_invalid_key_exception& e) {
      EXPECT_EQ(e.code(), qel::error_invalid_key);
    }
    try {
      encryptor->algorithm_id(u"rsa_pkcs1");
      FAIL() << "no exception";
    } catch (const QEL_initialization_exception& e) {
      EXPECT_STREQ(e.what(), "[0xCC000007] Invalid algorithm passed");
    }
  }
  keys->wipe_keys();
  EXPECT_EQ(contents(keys->get_public_key()), bytes(pub.size(), 0));
}

TEST(RandomAbi, SelfTestsPassOnAHealthyBuild) {
  qel_abi::Tree tree;
  auto tests = tree.get<QELi_crypto_self_tests>(qel::names::crypto_self_tests);
  ASSERT_TRUE(tests);
  EXPECT_TRUE(tests->run_self_tests());
  EXPECT_TRUE(tree.get<QELi_crypto_asym_encryptor>(qel::names::crypto_asym_encryptor)) << "still served";
}

}  // namespace
