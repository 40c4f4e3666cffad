// The toolkit's HMAC_DRBG: NIST CAVP known answers, entropy only through the
// callback, exceptions parked across OpenSSL.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algorithms/resource_lists.h"
#include "support/vector_file.h"
#include "toolkit/algorithm_ids.h"
#include "toolkit/context.h"
#include "toolkit/drbg.h"
#include "toolkit/fault_seam.h"

namespace {

namespace tk = qel::toolkit;

// Makes an absent input a null pointer with length 0, since data() of an empty vector need not be
// null.
const uint8_t* ptr(const std::vector<uint8_t>& v) { return v.empty() ? nullptr : v.data(); }

TEST(Drbg, NistCavpHmacDrbgSha256KnownAnswers) {
  const qel::test::vector_file vectors(qel::test::data_file("hmac_drbg_sha256.txt"),
                                       {{"name", "entropy", "nonce", "pers", "add1", "add2", "expected"}});
  // A shortened or empty vector file would otherwise pass without testing anything.
  ASSERT_EQ(vectors.records().size(), 30u);
  for (const qel::test::vector_record& r : vectors.records()) {
    const auto entropy = r.hex("entropy"), nonce = r.hex("nonce"), pers = r.hex("pers"), add1 = r.hex("add1"),
               add2 = r.hex("add2"), expected = r.hex("expected");
    // Holds only pointers into the vectors above, which must live until both runs are done.
    const tk::drbg_known_answer kat{ptr(entropy), entropy.size(), ptr(nonce),    nonce.size(),
                                    ptr(pers),    pers.size(),    ptr(add1),     add1.size(),
                                    ptr(add2),    add2.size(),    ptr(expected), expected.size()};
    EXPECT_EQ(tk::run_drbg_known_answer(kat), tk::status::ok) << r.where();
    // One bit off in the expected output must fail.
    std::vector<uint8_t> wrong = expected;
    // Changes a byte in the middle, so that a comparison of just the first or last bytes would be
    // noticed.
    wrong[wrong.size() / 2] ^= 0x01;
    tk::drbg_known_answer bad = kat;
    bad.expected = wrong.data();
    EXPECT_NE(tk::run_drbg_known_answer(bad), tk::status::ok) << r.where();
  }
}

class DrbgObject : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each object is created from the one before it, so the order is fixed, and TearDown releases
    // them in reverse.
    ASSERT_EQ(tk::library_context::create(qel::service_resource_list, 0, library_), tk::status::ok);
    ASSERT_EQ(tk::crypto_context::create(*library_, 0, crypto_), tk::status::ok);
    ASSERT_EQ(tk::drbg::create(*crypto_, tk::ids::random_hmac_sha256, 0, drbg_), tk::status::ok);
  }
  void TearDown() override {
    drbg_.reset();
    crypto_.reset();
    library_.reset();
  }

  // Counts entropy requests and their sizes; serves a counter pattern, or fails, or
  // throws, as told.
  struct counting_source {
    // One entry for each call, so its length is also the number of calls made.
    std::vector<uint32_t> sizes;
    enum class mode { serve, fail, throw_runtime } how = mode::serve;
    // Static so that it can serve as a plain function pointer; the source itself travels through
    // context.
    static uint32_t callback(void* context, uint8_t* buffer, uint32_t buffer_size, uint32_t requested,
                             uint32_t* out_count, uint32_t* out_length) {
      auto* self = static_cast<counting_source*>(context);
      // Recorded before the mode is looked at, so attempts that fail or throw are counted too.
      self->sizes.push_back(buffer_size);
      EXPECT_EQ(requested, buffer_size);
      if (self->how == mode::throw_runtime) {
        throw std::runtime_error("source broke");
      }
      if (self->how == mode::fail) {
        *out_count = 0;
        *out_length = 0;
        return 0xCC00000Au;
      }
      for (uint32_t i = 0; i < buffer_size; ++i) {
        // The start value depends on the call number, 31 for the first and 62 for the second, so
        // successive requests get different bytes. The cast wraps values above 255.
        buffer[i] = static_cast<uint8_t>(self->sizes.size() * 31 + i);
      }
      *out_count = buffer_size;
      *out_length = buffer_size;
      return 0;
    }
  };

  tk::library_context_ptr library_;
  tk::crypto_context_ptr crypto_;
  tk::drbg_ptr drbg_;
};

TEST_F(DrbgObject, EveryEntropyInputComesThroughTheCallback) {
  uint8_t out[64];
  // Has to run before a callback is set; it shows that the generator does not quietly fall back to
  // another source.
  EXPECT_NE(drbg_->generate(out, sizeof out), tk::status::ok) << "no callback: no entropy";
  counting_source source;
  ASSERT_EQ(drbg_->set_entropy_callback(&counting_source::callback, &source), tk::status::ok);
  ASSERT_EQ(drbg_->set_reseed_interval(3), tk::status::ok);
  ASSERT_EQ(drbg_->generate(out, sizeof out), tk::status::ok);
  // Instantiation: entropy input and nonce in one request (256 + 128 bits).
  ASSERT_EQ(source.sizes, std::vector<uint32_t>{48});
  uint32_t seeded_at_start = 0;
  ASSERT_EQ(drbg_->reseed_count(seeded_at_start), tk::status::ok);
  // With the request above this makes ten at an interval of three, so at least three reseeds by
  // policy are due. The one from add_seed brings the lower bound to 4; the exact number is left
  // open.
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(drbg_->generate(out, sizeof out), tk::status::ok);
  }
  // The length 11 leaves out the terminating zero.
  ASSERT_EQ(drbg_->add_seed(reinterpret_cast<const uint8_t*>("caller seed"), 11), tk::status::ok);
  uint32_t seeded_at_end = 0;
  ASSERT_EQ(drbg_->reseed_count(seeded_at_end), tk::status::ok);
  // Every reseed the DRBG counted (its own policy after three requests, and the one
  // of add_seed) drew 32 bytes through the callback, and nothing else did.
  const uint32_t reseeds = seeded_at_end - seeded_at_start;
  EXPECT_GE(reseeds, 4u);
  // The 1 is the instantiation request, which came before the first count was read. The loop below
  // skips it for the same reason, as it asked for 48 bytes and not 32.
  EXPECT_EQ(source.sizes.size(), 1 + reseeds);
  for (std::size_t i = 1; i < source.sizes.size(); ++i) {
    EXPECT_EQ(source.sizes[i], 32u);
  }
}

TEST_F(DrbgObject, FailingSourceFailsEveryRequestThatNeedsEntropy) {
  counting_source source;
  source.how = counting_source::mode::fail;
  ASSERT_EQ(drbg_->set_entropy_callback(&counting_source::callback, &source), tk::status::ok);
  uint8_t out[16];
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(drbg_->generate(out, sizeof out), tk::status::ok);
    // The source reported failure by its return value and did not throw, so there is nothing to
    // hand back.
    EXPECT_FALSE(drbg_->take_exception());
  }
  EXPECT_EQ(source.sizes.size(), 3u) << "each request tries to instantiate again";
  source.how = counting_source::mode::serve;
  EXPECT_EQ(drbg_->generate(out, sizeof out), tk::status::ok) << "recovers once entropy comes";
}

TEST_F(DrbgObject, SourceExceptionIsParkedAndHandedBack) {
  counting_source source;
  source.how = counting_source::mode::throw_runtime;
  ASSERT_EQ(drbg_->set_entropy_callback(&counting_source::callback, &source), tk::status::ok);
  uint8_t out[16];
  // The exception does not leave generate; the caller sees a failed status and must fetch the
  // exception itself.
  EXPECT_NE(drbg_->generate(out, sizeof out), tk::status::ok);
  std::exception_ptr raised = drbg_->take_exception();
  ASSERT_TRUE(raised);
  EXPECT_FALSE(drbg_->take_exception()) << "taking it empties the slot";
  try {
    // Rethrowing shows that the original type and text survived, not just the fact that something
    // was thrown.
    std::rethrow_exception(raised);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "source broke");
  }
}

TEST_F(DrbgObject, LargeRequestsAreSplit) {
  counting_source source;
  ASSERT_EQ(drbg_->set_entropy_callback(&counting_source::callback, &source), tk::status::ok);
  // HMAC_DRBG gives at most 65536 bytes for one request, so 200000 bytes need at least four. The
  // buffer starts as zeros, and its last 64 bytes show that the final piece was written too.
  std::vector<uint8_t> out(200000, 0);
  ASSERT_EQ(drbg_->generate(out.data(), out.size()), tk::status::ok);
  EXPECT_NE(std::vector<uint8_t>(out.end() - 64, out.end()), std::vector<uint8_t>(64, 0));
}

TEST_F(DrbgObject, SelfTestPassesAndFailsWhenItsOutputIsAltered) {
  EXPECT_EQ(drbg_->self_test(), tk::status::ok);
  // The hook sees every step that is reported to it and flips one bit in the self-test's output
  // alone, leaving other steps as they are.
  tk::seams::set_tamper_hook(
      [](void*, const char* step, unsigned char* out, std::size_t) {
        if (std::string(step) == "random.self_test.output") {
          out[0] ^= 0x80;
        }
      },
      nullptr);
  EXPECT_NE(drbg_->self_test(), tk::status::ok);
  // The hook is global and would otherwise make self-tests fail in later tests.
  tk::seams::set_tamper_hook(nullptr, nullptr);
}

TEST(DrbgCreate, OnlyWhereTheResourceListProvidesIt) {
  // Lists a digest and no random generator, so both contexts can be created and only the generator
  // is refused.
  static const tk::resource_entry no_random[] = {{tk::object_class::digest, tk::ids::sha256}};
  static const tk::resource_list list{no_random};
  tk::library_context_ptr library;
  tk::crypto_context_ptr crypto;
  ASSERT_EQ(tk::library_context::create(list, 0, library), tk::status::ok);
  ASSERT_EQ(tk::crypto_context::create(*library, 0, crypto), tk::status::ok);
  tk::drbg_ptr drbg;
  EXPECT_EQ(tk::drbg::create(*crypto, tk::ids::random_hmac_sha256, 0, drbg), tk::status::not_provided);
  EXPECT_FALSE(drbg);
  tk::library_context_ptr service;
  tk::crypto_context_ptr service_crypto;
  ASSERT_EQ(tk::library_context::create(qel::service_resource_list, 0, service), tk::status::ok);
  ASSERT_EQ(tk::crypto_context::create(*service, 0, service_crypto), tk::status::ok);
  // The full list does provide SHA-256, but as a digest; asking for it as a generator is refused
  // in the same way as an absent entry.
  EXPECT_EQ(tk::drbg::create(*service_crypto, tk::ids::sha256, 0, drbg), tk::status::not_provided);
  EXPECT_EQ(tk::drbg::create(*service_crypto, tk::ids::random_hmac_sha256, 1, drbg),
            tk::status::invalid_argument);
}

}  // namespace
