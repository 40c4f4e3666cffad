// The digest generator through the factory.
#include "services.h"

#include "crypto/digest_gen.h"
#include "support/hex.h"

namespace qel::test {
namespace {

// Checks the digest generator obtained from the factory: known digests, one buffer at both ends,
// refusals, the error state and the reference it holds on its factory. The fixture runs the base
// SetUp first, then fetches one generator into digest_, which the tests call. A failed fetch ends
// the set-up with a fatal failure, so no test body runs on a null pointer.
class DigestGen : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    digest_ = get<QELi_crypto_digest_gen>(names::crypto_digest_gen);
    ASSERT_TRUE(digest_);
  }
  QEL_interface_ptr<QELi_crypto_digest_gen> digest_;
};

TEST_F(DigestGen, Fips180ExamplesAndTheEmptyMessage) {
  struct row {
    const char16_t* name;
    std::string input;
    const char* digest;
  };
  // FIPS 180-4 example "abc" and the digests of the empty message.
  const row rows[] = {
      {u"SHA256", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {u"SHA1", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {u"SHA256", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {u"SHA1", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const row& r : rows) {
    auto input = buffer_of(bytes_of(r.input));
    if (r.input.empty()) {
      // Without storage an empty input is not an empty message: the refusal test below shows that
      // it fails the update.
      input->reserve(8, 0);  // storage, size 0
      ASSERT_NE(input->data(), nullptr);
    }
    // An output larger than the digest, and one smaller than 32 bytes of capacity.
    for (uint32_t before : {100u, 3u}) {
      // The fill betrays an output that isn't cut to length. SHA1 into 100 bytes must leave 20, or
      // 40 hex digits, with no EE after them.
      auto output = buffer_of(bytes(before, 0xEE));
      digest_->compute_digest(input.get(), output.get(), r.name);
      EXPECT_EQ(to_hex(bytes_of(output.get())), r.digest);
    }
  }
}

TEST_F(DigestGen, SameBufferAsInputAndOutput) {
  auto buffer = buffer_of(bytes_of("abc"));
  digest_->compute_digest(buffer.get(), buffer.get(), u"SHA256");
  EXPECT_EQ(to_hex(bytes_of(buffer.get())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(DigestGen, RefusalsLeaveTheOutputUntouched) {
  struct row {
    const char16_t* name;
    const char* message;
  };
  // Two kinds of refusal are kept apart. Names match exactly, so a hyphen or lower case makes them
  // invalid; the other names are recognised but yield no digest object.
  const row rows[] = {
      {u"SHA-256", "Invalid algorithm passed"},
      {u"sha256", "Invalid algorithm passed"},
      {u"UNKNOWN", "Invalid algorithm passed"},
      {u"SHA384", "Failed to create digest cryptographic object"},
      {u"MD5", "Failed to create digest cryptographic object"},
      {u"HMAC_SHA1", "Failed to create digest cryptographic object"},
      {u"AES_256_CBC", "Failed to create digest cryptographic object"},
  };
  auto input = buffer_of(bytes_of("abc"));
  auto output = buffer_of(bytes_of("kept"));
  for (const row& r : rows) {
    expect_init_failure([&] { digest_->compute_digest(input.get(), output.get(), r.name); }, r.message);
    EXPECT_EQ(bytes_of(output.get()), bytes_of("kept"));
  }
  // An input that never had storage fails the update.
  auto never = empty_buffer();
  expect_init_failure([&] { digest_->compute_digest(never.get(), output.get(), u"SHA256"); },
                      "Digest update failure");
  EXPECT_EQ(bytes_of(output.get()), bytes_of("kept"));
}

TEST_F(DigestGen, ErrorStateRefusesConstructionAndCalls) {
  auto input = buffer_of(bytes_of("abc"));
  auto output = buffer_of(bytes_of("kept"));
  enter_error_state();
  // digest_ was made before the state changed, so the refusal to construct and the refusal to
  // compute can be seen separately.
  EXPECT_FALSE(get<QELi_crypto_digest_gen>(names::crypto_digest_gen));
  expect_error_state([&] { digest_->compute_digest(input.get(), output.get(), u"SHA256"); });
  EXPECT_EQ(bytes_of(output.get()), bytes_of("kept"));
}

TEST_F(DigestGen, HoldsItsFactoryWhileAlive) {
  QELi_factory* root = tree_.root();
  // add_ref returns the new count, so one less is the count before the call; the release that
  // follows puts it back.
  const int32_t before = root->add_ref() - 1;
  root->release();
  {
    // The temporary gives up its reference and another adopts it, so this generator, and its hold
    // on the factory, ends with the block.
    QEL_interface_ptr<QELi_crypto_digest_gen> another(
        get<QELi_crypto_digest_gen>(names::crypto_digest_gen).detach());
    EXPECT_EQ(root->add_ref() - 1, before + 1);
    root->release();
  }
  EXPECT_EQ(root->add_ref() - 1, before);
  root->release();
}

}  // namespace
}  // namespace qel::test
