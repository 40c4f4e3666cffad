// The RSA key generator: the pair it makes, its exports, the random state it seeds,
// and its failures.
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/buffer.h"
#include "core/interface_ptr.h"
#include "core/module_state.h"
#include "openssl_rsa.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "rsa/crypto_asym_key_gen.h"
#include "support/expect_failure.h"
#include "support/factory_tree.h"
#include "support/module_state.h"
#include "support/random_fakes.h"
#include "toolkit/fault_seam.h"
#include "toolkit/rsa_key_generation.h"

namespace {

using qel::test::bytes_of;
namespace seams = qel::toolkit::seams;

// A random source of the test's own: hands out a scripted byte pattern and counts.
class scripted_random final : public QEL_object<scripted_random, QELi_rand_source> {
 public:
  // Gains one entry per call, so a test can check how many draws were made as well as how large
  // each was.
  std::vector<uint32_t> lengths;
  // The pattern does not advance between calls, so equal requests get equal bytes until a test
  // changes this.
  uint8_t first = 1;
  uint32_t get_random(uint32_t length, uint8_t* buffer) override {
    lengths.push_back(length);
    for (uint32_t i = 0; i < length; ++i) {
      // The sum is cut to a byte: with first = 1 the bytes run 1, 8, 15, and at i = 37 the sum 260
      // is stored as 4.
      buffer[i] = static_cast<uint8_t>(first + 7 * i);
    }
    return 0;
  }
  // Seeds are dropped so that the script alone decides what is handed out.
  void add_seed(const uint8_t*, uint32_t) override {}
};

// Reads the DER length at p (definite form) and advances p past it.
size_t der_length(const uint8_t*& p) {
  // An octet below 0x80 is the length itself. The caller must pass a complete encoding, since
  // nothing here knows where the buffer ends.
  size_t n = *p++;
  // With the top bit set, the low seven bits count the big-endian length octets that follow: 0x82
  // 0x01 0x01 means two octets, and n goes from 0 to 1 to 257.
  if (n & 0x80) {
    const int bytes = n & 0x7F;
    n = 0;
    for (int i = 0; i < bytes; ++i) {
      n = (n << 8) | *p++;
    }
  }
  return n;
}

// Tests take the generator from the factory tree as a caller would, or build it with make() when
// they need their own factory or the FIPS flag.
class KeyGen : public qel::test::ModuleStateTest {
 protected:
  // Calls the constructor directly, so the random source behind the factory and the FIPS mode are
  // the test's choice.
  QEL_interface_ptr<QEL_crypto_asym_key_gen> make(QELi_factory* factory, bool fips = false) {
    return QEL_interface_ptr<QEL_crypto_asym_key_gen>(new QEL_crypto_asym_key_gen(factory, fips));
  }
  qel::test::FactoryTree tree_;
};

TEST_F(KeyGen, MakesAnRsa2048PairInPkcs1ThatOpenSslReads) {
  auto gen = tree_.get<QELi_crypto_asym_key_gen2>(qel::names::crypto_asym_key_gen2);
  ASSERT_TRUE(gen);
  // The generator must be reachable under both interface names; this pointer is only checked for
  // being there.
  auto as_first = tree_.get<QELi_crypto_asym_key_gen>(qel::names::crypto_asym_key_gen);
  ASSERT_TRUE(as_first);
  // Before the first generation the getter still hands out a buffer, an empty one.
  EXPECT_EQ(gen->get_public_key()->size(), 0u);
  gen->generate_key_pair();
  const auto pub = bytes_of(gen->get_public_key());
  const auto priv = bytes_of(gen->get_private_key());

  // RSAPublicKey: SEQUENCE { INTEGER n (257 octets: 0x00, then the top bit set), INTEGER 65537 }.
  const uint8_t* p = pub.data();
  // The walk uses fatal assertions for tags and lengths because each later read depends on p
  // standing in the right place.
  ASSERT_EQ(*p++, 0x30);
  const size_t body = der_length(p);
  // p now stands behind the header, so the body must reach exactly to the end. The modulus takes 4
  // + 257 octets and the exponent 5, which makes 266, and with the 4-octet header the key has 270.
  ASSERT_EQ(body, pub.size() - static_cast<size_t>(p - pub.data()));
  ASSERT_EQ(*p++, 0x02);
  ASSERT_EQ(der_length(p), 257u);
  // DER integers are signed, so a modulus with its top bit set needs a leading zero octet to stay
  // positive.
  EXPECT_EQ(p[0], 0x00);
  EXPECT_GE(p[1], 0x80);
  // Keeps the 256 magnitude octets without the sign octet, for comparison with the private key
  // below.
  const std::vector<uint8_t> modulus(p + 1, p + 257);
  p += 257;
  // Comparing up to the end of the buffer also shows that nothing follows the exponent.
  EXPECT_EQ(std::vector<uint8_t>(p, pub.data() + pub.size()),
            (std::vector<uint8_t>{0x02, 0x03, 0x01, 0x00, 0x01}));

  // RSAPrivateKey: version 0 and the same modulus; OpenSSL reads both as one pair.
  const uint8_t* q = priv.data();
  ASSERT_EQ(*q++, 0x30);
  // Called only to move q past the length; the decoding and re-encoding further down cover the
  // whole structure.
  der_length(q);
  EXPECT_EQ(std::vector<uint8_t>(q, q + 3), (std::vector<uint8_t>{0x02, 0x01, 0x00}));
  q += 3;
  ASSERT_EQ(*q++, 0x02);
  ASSERT_EQ(der_length(q), 257u);
  EXPECT_EQ(std::vector<uint8_t>(q + 1, q + 257), modulus);
  auto openssl_public = qel::test::decode_pkcs1(pub, EVP_PKEY_PUBLIC_KEY);
  auto openssl_private = qel::test::decode_pkcs1(priv, EVP_PKEY_KEYPAIR);
  ASSERT_TRUE(openssl_public);
  ASSERT_TRUE(openssl_private);
  // Compared with 1 and not just tested for truth, because EVP_PKEY_eq returns negative values
  // when the keys cannot be compared.
  EXPECT_EQ(EVP_PKEY_eq(openssl_public.get(), openssl_private.get()), 1);
  EXPECT_EQ(EVP_PKEY_get_bits(openssl_private.get()), 2048);
  EXPECT_EQ(qel::test::der_private(openssl_private.get()), priv) << "OpenSSL writes the same bytes back";

  // A second generation replaces both.
  gen->generate_key_pair();
  EXPECT_NE(bytes_of(gen->get_public_key()), pub);
  EXPECT_NE(bytes_of(gen->get_private_key()), priv);
}

TEST_F(KeyGen, ExportsInPkcs1AndContainerForm) {
  auto gen = tree_.get<QELi_crypto_asym_key_gen2>(qel::names::crypto_asym_key_gen2);
  auto out = tree_.get<QELi_buffer>(qel::names::buffer);
  ASSERT_TRUE(gen && out);
  gen->generate_key_pair();
  const auto pub = bytes_of(gen->get_public_key());
  const auto priv = bytes_of(gen->get_private_key());
  // Only 2 selects the container form; the other values tried here, negative and unknown ones
  // included, give the stored PKCS #1 bytes.
  for (int32_t format : {0, 1, 3, -1}) {
    gen->export_public_key(format, out.get());
    EXPECT_EQ(bytes_of(out.get()), pub) << format;
    gen->export_private_key(format, out.get());
    EXPECT_EQ(bytes_of(out.get()), priv) << format;
  }
  // SubjectPublicKeyInfo: OpenSSL reads the same key, and the BIT STRING holds the
  // RSAPublicKey (it ends the encoding).
  gen->export_public_key(2, out.get());
  const auto spki = bytes_of(out.get());
  // d2i_PUBKEY advances the pointer it is given, so a copy is passed, and its final position shows
  // that every byte was consumed.
  const unsigned char* sp = spki.data();
  qel::test::pkey from_spki(d2i_PUBKEY(nullptr, &sp, static_cast<long>(spki.size())));
  ASSERT_TRUE(from_spki);
  EXPECT_EQ(sp, spki.data() + spki.size());
  auto openssl_private = qel::test::decode_pkcs1(priv, EVP_PKEY_KEYPAIR);
  EXPECT_EQ(EVP_PKEY_eq(from_spki.get(), openssl_private.get()), 1);
  ASSERT_GT(spki.size(), pub.size());
  EXPECT_EQ(std::vector<uint8_t>(spki.end() - static_cast<long>(pub.size()), spki.end()), pub);
  // The octet just before the content of a BIT STRING counts its unused bits, which is zero for
  // whole octets.
  EXPECT_EQ(spki[spki.size() - pub.size() - 1], 0x00) << "no unused bits";
  // PKCS #8 PrivateKeyInfo, unencrypted: OpenSSL reads the same key; the OCTET STRING
  // holds the RSAPrivateKey.
  gen->export_private_key(2, out.get());
  const auto p8 = bytes_of(out.get());
  const unsigned char* pp = p8.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &pp, static_cast<long>(p8.size()));
  ASSERT_NE(info, nullptr);
  qel::test::pkey from_p8(EVP_PKCS82PKEY(info));
  // The converted key does not depend on info, so info is freed before the assertion that could
  // leave the test.
  PKCS8_PRIV_KEY_INFO_free(info);
  ASSERT_TRUE(from_p8);
  EXPECT_EQ(EVP_PKEY_eq(from_p8.get(), openssl_private.get()), 1);
  EXPECT_EQ(std::vector<uint8_t>(p8.end() - static_cast<long>(priv.size()), p8.end()), priv);
}

TEST_F(KeyGen, ExportsNeverTruncateLongKeys) {
  std::ifstream in(std::string(QEL_TEST_DATA_DIR) + "/rsa8192_private_pkcs1.der", std::ios::binary);
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  const std::vector<uint8_t> big((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing data file would read as an empty vector, and this assertion stops the test there.
  ASSERT_GT(big.size(), 4352u);
  auto gen = tree_.get<QELi_crypto_asym_key_gen2>(qel::names::crypto_asym_key_gen2);
  auto out = tree_.get<QELi_buffer>(qel::names::buffer);
  // The exports work from whatever the generator's own buffers hold, so a key can be planted
  // without generating one.
  gen->get_private_key()->assign(big.data(), static_cast<uint32_t>(big.size()));
  gen->export_private_key(0, out.get());
  EXPECT_EQ(bytes_of(out.get()), big);
  gen->export_private_key(2, out.get());
  EXPECT_GT(out->size(), big.size());
  const auto p8 = bytes_of(out.get());
  EXPECT_EQ(std::vector<uint8_t>(p8.end() - static_cast<long>(big.size()), p8.end()), big);
}

TEST_F(KeyGen, InvalidStoredKeysAndWipe) {
  auto gen = tree_.get<QELi_crypto_asym_key_gen2>(qel::names::crypto_asym_key_gen2);
  auto out = tree_.get<QELi_buffer>(qel::names::buffer);
  // Runs one call and expects exactly this exception type, code and text; an exception of another
  // type escapes and fails the test.
  const auto invalid = [&](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const QEL_crypto_invalid_key_exception& e) {
      EXPECT_EQ(e.code(), 0xCC060002u);
      EXPECT_STREQ(e.what(), "[0xCC060002] Key data is invalid failed to create key");
    }
  };
  // Nothing has been generated yet, so both stored keys are empty.
  invalid([&] { gen->export_public_key(0, out.get()); });
  invalid([&] { gen->export_private_key(2, out.get()); });
  gen->generate_key_pair();
  // The sizes are taken first because wiping overwrites the bytes with zeros but does not shorten
  // the buffers.
  const uint32_t pub_size = gen->get_public_key()->size();
  const uint32_t priv_size = gen->get_private_key()->size();
  gen->wipe_keys();
  EXPECT_EQ(gen->get_public_key()->size(), pub_size);
  EXPECT_EQ(gen->get_private_key()->size(), priv_size);
  EXPECT_EQ(bytes_of(gen->get_public_key()), std::vector<uint8_t>(pub_size, 0));
  EXPECT_EQ(bytes_of(gen->get_private_key()), std::vector<uint8_t>(priv_size, 0));
  // A zeroed buffer still has a length but no longer decodes as a key, so it is refused like an
  // empty one.
  invalid([&] { gen->export_public_key(0, out.get()); });
  invalid([&] { gen->export_private_key(0, out.get()); });
}

TEST_F(KeyGen, TheDrawnBytesAreMixedIntoTheStateThatTheGenerationReads) {
  auto* random = new scripted_random();
  QEL_interface_ptr<QELi_factory> factory(new qel::test::test_factory(nullptr, nullptr, random));
  auto gen = make(factory.get());
  // Without this switch other randomness would enter the key, and two runs from the same seed
  // bytes could not be compared.
  seams::set_deterministic_key_generation(true);
  gen->generate_key_pair();
  const auto first = bytes_of(gen->get_private_key());
  gen->generate_key_pair();
  const auto again = bytes_of(gen->get_private_key());
  random->first = 2;  // different seed bytes
  gen->generate_key_pair();
  const auto other = bytes_of(gen->get_private_key());
  // Switched back before the expectations, because the setting lives outside this test.
  seams::set_deterministic_key_generation(false);
  random->release();
  // Three generations make three draws, so each generation draws afresh and construction draws
  // nothing.
  EXPECT_EQ(random->lengths, (std::vector<uint32_t>{256, 256, 256}));
  // With everything else fixed the key is a function of the 256 bytes alone.
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  auto parsed = qel::test::decode_pkcs1(other, EVP_PKEY_KEYPAIR);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(EVP_PKEY_get_bits(parsed.get()), 2048);
}

TEST_F(KeyGen, ConstructionNeedsAFactoryWithARandomSource) {
  try {
    QEL_crypto_asym_key_gen gen(nullptr, false);
    FAIL() << "no exception";
  } catch (const QEL_initialization_exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC000007] Invalid factory parameter");
  }
  // This factory is given no random source, so the constructor gets past the null check and fails
  // at the next step.
  QEL_interface_ptr<QELi_factory> empty(new qel::test::test_factory(nullptr, nullptr));
  try {
    QEL_crypto_asym_key_gen gen(empty.get(), false);
    FAIL() << "no exception";
  } catch (const QEL_initialization_exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC000007] Failed to create random source");
  }
  // The constructor must release the factory when it throws; the count of 1 left over is the one
  // held by the pointer here.
  EXPECT_EQ(static_cast<QEL_factory*>(empty.get())->ref_count(), 1) << "its reference was given back";
}

TEST_F(KeyGen, FailedStepsReportTheirMessageAndKeepTheBuffers) {
  auto gen = tree_.get<QELi_crypto_asym_key_gen2>(qel::names::crypto_asym_key_gen2);
  gen->generate_key_pair();
  const auto pub = bytes_of(gen->get_public_key());
  const auto priv = bytes_of(gen->get_private_key());
  struct row {
    const char* step;
    const char* message;
    // True only for the last step: the public key is written before the private one, so a failure
    // there leaves a new public key beside the old private key.
    bool public_replaced;
  };
  const row rows[] = {
      {"library_context.create", "[0xCC000007] Unable to create library context", false},
      {"context_random.get", "[0xCC000007] Failed to get random number generator", false},
      {"context_random.add_seed", "[0xCC000007] Unable to seed cryptographic object", false},
      {"key_generation.generate", "[0xCC000007] Failed to create key", false},
      {"key.write_public", "[0xCC060001] Failed to get public key", false},
      {"key.write_private", "[0xCC060001] Failed to get private key", true},
  };
  for (const row& r : rows) {
    // Armed for one iteration only; fired() below confirms that the generation really reached the
    // named step.
    seams::scoped_step_failure fail(r.step);
    try {
      gen->generate_key_pair();
      ADD_FAILURE() << r.step << ": no exception";
    } catch (const QEL_exception& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
    EXPECT_TRUE(fail.fired()) << r.step;
    EXPECT_EQ(bytes_of(gen->get_private_key()), priv) << r.step;
    // pub is not refreshed between rows, so the row that replaces the public key has to stay last,
    // or the rows after it would see a difference they did not cause.
    EXPECT_EQ(bytes_of(gen->get_public_key()) != pub, r.public_replaced) << r.step;
  }
  // These failures are reported to the caller but leave the module usable, unlike a failed
  // pairwise test.
  EXPECT_EQ(qel::module_error_state.load(), 0u);
}

TEST_F(KeyGen, FipsGenerationRunsThePairwiseTest) {
  auto random = tree_.get<QELi_rand_source>(qel::names::rand_source);
  auto gen = make(tree_.root(), true);
  gen->generate_key_pair();
  EXPECT_EQ(qel::module_error_state.load(), 0u);
  EXPECT_TRUE(qel::test::decode_pkcs1(bytes_of(gen->get_private_key()), EVP_PKEY_KEYPAIR));
  // A decryption that does not give the text back fails the test.
  seams::set_tamper_hook(
      [](void*, const char* step, unsigned char* out, std::size_t) {
        if (std::strcmp(step, "asym_cipher.decrypt") == 0) {
          // One flipped bit in the decrypted text is enough to make it differ from what was
          // encrypted.
          out[0] ^= 1;
        }
      },
      nullptr);
  try {
    gen->generate_key_pair();
    ADD_FAILURE() << "no exception";
  } catch (const QEL_initialization_exception& e) {
    EXPECT_STREQ(e.what(), "[0xCC000007] Pair-wise consistency failure");
  }
  seams::set_tamper_hook(nullptr, nullptr);
  EXPECT_EQ(qel::module_error_state.load(), 1u);
  // The error state also closes a generator that was built and used before the failure.
  EXPECT_THROW(gen->get_public_key(), QEL_exception);
}

TEST_F(KeyGen, ErrorStateRefusesConstructionAndEveryOperation) {
  // Both objects are created before the state changes, because afterwards the factory hands out an
  // empty pointer instead of a generator.
  auto gen = tree_.get<QELi_crypto_asym_key_gen2>(qel::names::crypto_asym_key_gen2);
  auto out = tree_.get<QELi_buffer>(qel::names::buffer);
  qel::enter_error_state();
  EXPECT_FALSE(tree_.get<QELi_crypto_asym_key_gen2>(qel::names::crypto_asym_key_gen2));
  qel::test::expect_error_state([&] { gen->generate_key_pair(); });
  qel::test::expect_error_state([&] { gen->get_public_key(); });
  qel::test::expect_error_state([&] { gen->get_private_key(); });
  qel::test::expect_error_state([&] { gen->wipe_keys(); });
  qel::test::expect_error_state([&] { gen->export_public_key(2, out.get()); });
  qel::test::expect_error_state([&] { gen->export_private_key(2, out.get()); });
}

}  // namespace
