// The random generator: lazy set-up, the entropy callback, retries and the error
// state, add_seed, the FIPS entropy path, exceptions of entropy sources.
#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/interface_ptr.h"
#include "core/module_state.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "random/crypto_random_gen.h"
#include "support/expect_failure.h"
#include "support/factory_tree.h"
#include "support/module_state.h"
#include "support/random_fakes.h"
#include "toolkit/fault_seam.h"

namespace {

using qel::test::entropy_mode;
using qel::test::fake_entropy;
using qel::test::fake_fips_entropy;
using qel::test::test_factory;
namespace seams = qel::toolkit::seams;

// A generator on a factory of the test's own, with scripted sources.
class RandomGen : public qel::test::ModuleStateTest {
 protected:
  // Creates the general entropy source before any factory exists, so a test can script its mode
  // first and read its counters later. The fixture holds this reference itself and gives it back
  // in TearDown.
  void SetUp() override {
    ModuleStateTest::SetUp();
    source_ = new fake_entropy();
  }
  // Undoes the set-up from the outside in: the generator was built on the factory's raw pointer
  // and the factory on the sources, so each goes before what it stands on. The fixture's own
  // references to the sources are released last.
  void TearDown() override {
    gen_.reset();
    factory_.reset();
    if (fips_ != nullptr) {
      fips_->release();
    }
    source_->release();
    ModuleStateTest::TearDown();
  }
  // Builds the factory and then the generator on it. Without with_fips the factory receives a null
  // FIPS source. Call it once per test: a second call with true would overwrite fips_ and lose the
  // reference that TearDown has to release.
  QEL_crypto_random_gen& make(bool with_fips = false) {
    if (with_fips) {
      fips_ = new fake_fips_entropy();
    }
    factory_.reset(new test_factory(source_, fips_));
    gen_.reset(new QEL_crypto_random_gen(factory_.get()));
    return *gen_.get();
  }

  // Raw pointers, because the tests change the mode and read the recorded calls directly on the
  // fakes. fips_ stays null unless a test asks for that source.
  fake_entropy* source_ = nullptr;
  fake_fips_entropy* fips_ = nullptr;
  QEL_interface_ptr<QELi_factory> factory_;
  QEL_interface_ptr<QEL_crypto_random_gen> gen_;
};

TEST_F(RandomGen, InstantiationAndReseedDrawFromTheFactorysSource) {
  auto& gen = make();
  EXPECT_EQ(source_->calls, 0) << "nothing happens before first use";
  std::array<uint8_t, 32> a{};
  std::array<uint8_t, 32> b{};
  EXPECT_EQ(gen.get_random(32, a.data()), 0u);
  ASSERT_EQ(source_->calls, 1);
  // Instantiation asks for 48 bytes; the reseed checked in
  // AddSeedFirstInitialisesAndSwallowsSetUpFailures asks for 32, which is how the two kinds of
  // draw are told apart.
  EXPECT_EQ(source_->sizes[0], 48u);
  EXPECT_EQ(source_->requested[0], 48u);
  gen.get_random(32, b.data());
  // Both outputs come from a single entropy draw, so they can differ only because the generator's
  // state advances between requests.
  EXPECT_NE(a, b);
  EXPECT_EQ(source_->calls, 1);
  gen.add_seed(reinterpret_cast<const uint8_t*>("seed"), 4);
  EXPECT_EQ(source_->calls, 2) << "add_seed reseeds, drawing fresh entropy";
}

TEST_F(RandomGen, FailingSourceMakesEveryAttemptFailAndEntersTheErrorState) {
  auto& gen = make();
  // In this mode the source answers without delivering entropy, which counts as a failed attempt
  // and is retried. A source that throws is handled differently, see
  // SourceExceptionsComeBackUnchangedWithoutRetryOrErrorState.
  source_->mode = entropy_mode::nothing;
  std::array<uint8_t, 16> out{};
  qel::test::expect_failure<QEL_crypto_random_gen_exception>([&] { gen.get_random(16, out.data()); },
                                                             0xCC060006u, "Unable to generate random data");
  EXPECT_EQ(source_->calls, 10) << "each of the ten attempts asks for entropy again";
  EXPECT_EQ(qel::module_error_state.load(), 1u);
  EXPECT_THROW(gen.get_random(16, out.data()), QEL_exception);
  // The tree is independent of this test's factory and generator, so its refusal shows that the
  // error state belongs to the whole module.
  qel::test::FactoryTree tree;
  EXPECT_FALSE(tree.get<QELi_rand_source>(qel::names::rand_source)) << "services are refused";
}

namespace {
// Fail hook with a budget: it fails the first `left` generate steps and lets later ones pass.
struct failing_generates {
  std::atomic<int> left;
  static bool hook(void* context, const char* step) {
    auto* self = static_cast<failing_generates*>(context);
    // The name is compared first, so other steps don't use up the budget. fetch_sub returns the
    // value before the subtraction: starting from 9 it yields 9 down to 1 for nine failures, then
    // 0, and the tenth step passes.
    return std::strcmp(step, "random.generate") == 0 && self->left.fetch_sub(1) > 0;
  }
};
}  // namespace

// Pins the retry limit from both sides: nine failures leave the tenth attempt to succeed, while
// ten use up all attempts and enter the error state.
TEST_F(RandomGen, NineFailedAttemptsThenSuccessLeaveTheModuleOperational) {
  auto& gen = make();
  failing_generates nine{9};
  seams::set_fail_hook(&failing_generates::hook, &nine);
  std::array<uint8_t, 16> out{};
  EXPECT_EQ(gen.get_random(16, out.data()), 0u);
  // The hook holds a pointer to a local, so it has to be removed before that local goes out of
  // scope.
  seams::set_fail_hook(nullptr, nullptr);
  EXPECT_EQ(qel::module_error_state.load(), 0u);
  EXPECT_NE(out, decltype(out){});

  failing_generates ten{10};
  seams::set_fail_hook(&failing_generates::hook, &ten);
  EXPECT_THROW(gen.get_random(16, out.data()), QEL_crypto_random_gen_exception);
  seams::set_fail_hook(nullptr, nullptr);
  EXPECT_EQ(qel::module_error_state.load(), 1u);
}

TEST_F(RandomGen, SourceExceptionsComeBackUnchangedWithoutRetryOrErrorState) {
  auto& gen = make();
  std::array<uint8_t, 16> out{};
  // An exception from the source ends the request at the first attempt, so the call count grows by
  // one per request here, not by ten.
  source_->mode = entropy_mode::throw_continuous_test;
  qel::test::expect_failure<QEL_exception>([&] { gen.get_random(16, out.data()); }, 0xCC000009u,
                                           "Entropy failed continuous test");
  EXPECT_EQ(source_->calls, 1) << "no further attempt";
  source_->mode = entropy_mode::throw_foreign;
  EXPECT_THROW(gen.get_random(16, out.data()), qel::test::foreign_error);
  EXPECT_EQ(source_->calls, 2);
  // The source still throws at this point; add_seed has no result to report, and the failure must
  // not reach the caller.
  EXPECT_NO_THROW(gen.add_seed(out.data(), 16)) << "add_seed drops it";
  EXPECT_EQ(qel::module_error_state.load(), 0u);
  // Once the source works again the same generator serves requests, so the earlier exceptions left
  // nothing behind that blocks it.
  source_->mode = entropy_mode::serve;
  EXPECT_EQ(gen.get_random(16, out.data()), 0u);
}

TEST_F(RandomGen, CallbackWithoutFactoryOrSourceAnswersNoEntropy) {
  uint8_t buffer[8];
  // Starting at 7 shows that the callback writes zero to both outputs itself and doesn't leave
  // them as they were.
  uint32_t count = 7;
  uint32_t length = 7;
  EXPECT_EQ(qel::entropy_callback(nullptr, buffer, 8, 8, &count, &length), 0xCC00000Au);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(length, 0u);
  QEL_interface_ptr<QELi_factory> empty(new test_factory(nullptr, nullptr));
  count = length = 7;
  EXPECT_EQ(qel::entropy_callback(empty.get(), buffer, 8, 8, &count, &length), 0xCC00000Au);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(length, 0u);
  // A generator without factory can never instantiate its DRBG.
  QEL_interface_ptr<QEL_crypto_random_gen> orphan(new QEL_crypto_random_gen(nullptr));
  // The callback gets the null factory on each attempt and reports no entropy, so the request
  // fails in the end like one with an empty source.
  EXPECT_THROW(orphan->get_random(8, buffer), QEL_crypto_random_gen_exception);
}

TEST_F(RandomGen, CallbackPrefersTheFipsSourceAndReportsBothCounts) {
  fips_ = new fake_fips_entropy();
  // The source delivers one byte less than asked, 15 of 16. The callback still returns 0 and
  // passes the shortfall on through both counts, leaving the judgement to its caller.
  fips_->mode = entropy_mode::short_count;
  QEL_interface_ptr<QELi_factory> factory(new test_factory(source_, fips_));
  uint8_t buffer[16];
  uint32_t count = 0;
  uint32_t length = 0;
  EXPECT_EQ(qel::entropy_callback(factory.get(), buffer, 16, 16, &count, &length), 0u);
  EXPECT_EQ(count, 15u);
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(fips_->calls, 1);
  EXPECT_EQ(source_->calls, 0);
}

TEST_F(RandomGen, FipsSourceFeedsEveryRequestAndRefusesOutsideSeed) {
  auto& gen = make(true);
  std::array<uint8_t, 24> out{};
  EXPECT_EQ(gen.get_random(24, out.data()), 0u);
  ASSERT_GE(fips_->calls, 2);  // the staging request, plus the DRBG's own entropy
  // The first recorded request matches the 24 output bytes, not the 48 of an instantiation: the
  // staging request comes before the DRBG draws its own entropy.
  EXPECT_EQ(fips_->requested[0], 24u);
  EXPECT_EQ(fips_->sizes[0], 24u);
  EXPECT_EQ(source_->calls, 0);
  const int before = fips_->calls;
  gen.add_seed(reinterpret_cast<const uint8_t*>("ignored"), 7);
  ASSERT_EQ(fips_->calls, before + 1);
  // back() is the call made by add_seed. It asks for zero bytes, so the seven seed bytes passed in
  // do not turn into a request of that size.
  EXPECT_EQ(fips_->requested.back(), 0u);
  EXPECT_EQ(fips_->sizes.back(), 0u);

  // Too few bytes and no bytes share one error code and differ in the message. Neither leads to
  // the module's error state.
  fips_->mode = entropy_mode::short_count;
  qel::test::expect_failure<QEL_crypto_random_gen_exception>([&] { gen.get_random(24, out.data()); },
                                                             0xCC060005u, "Not enough entropy available");
  fips_->mode = entropy_mode::zero_produced;
  qel::test::expect_failure<QEL_crypto_random_gen_exception>([&] { gen.get_random(24, out.data()); },
                                                             0xCC060005u, "Zero bytes of entropy returned");
  EXPECT_EQ(qel::module_error_state.load(), 0u);
}

TEST_F(RandomGen, AddSeedFirstInitialisesAndSwallowsSetUpFailures) {
  auto& gen = make();
  {
    seams::scoped_step_failure fail("random.create");
    EXPECT_NO_THROW(gen.add_seed(reinterpret_cast<const uint8_t*>("x"), 1));
    // Proves that add_seed reached the failing step; without this check, an add_seed that skipped
    // the set-up would pass as well.
    EXPECT_TRUE(fail.fired());
  }
  {
    seams::scoped_step_failure fail("random.create");
    std::array<uint8_t, 8> out{};
    qel::test::expect_failure<QEL_initialization_exception>(
        [&] { gen.get_random(8, out.data()); }, 0xCC000007u, "Failed to create cryptographic object");
  }
  gen.add_seed(reinterpret_cast<const uint8_t*>("x"), 1);
  // The DRBG now exists: add_seed instantiated it and then reseeded it.
  EXPECT_EQ(source_->sizes, (std::vector<uint32_t>{48, 32}));
}

TEST_F(RandomGen, EachSetUpStepHasItsMessageAndIsRetried) {
  struct row {
    const char* step;
    const char* message;
  };
  const row rows[] = {{"library_context.create", "[0xCC000007] Unable to create library context"},
                      {"crypto_context.create", "[0xCC000007] Unable to create cryptographic context"},
                      {"random.create", "[0xCC000007] Failed to create cryptographic object"},
                      {"random.set_callback", "[0xCC000007] Failed to set callback for entropy"}};
  auto& gen = make();
  std::array<uint8_t, 8> out{};
  // The same generator goes through all rows, so each round also shows that a failed set-up is
  // tried again on the next call. The injected failure ends with the loop body.
  for (const row& r : rows) {
    seams::scoped_step_failure fail(r.step);
    try {
      gen.get_random(8, out.data());
      ADD_FAILURE() << r.step << ": no exception";
    } catch (const QEL_initialization_exception& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
  EXPECT_EQ(gen.get_random(8, out.data()), 0u);
  EXPECT_EQ(qel::module_error_state.load(), 0u);
}

TEST_F(RandomGen, WordIsFourBytesAndNullBufferIsRefused) {
  auto& gen = make();
  std::array<uint8_t, 8> out{};
  // The marker value makes a write past the fourth byte visible in bytes 4 to 7.
  out.fill(0xEE);
  gen.fill_random_word(out.data());
  for (int i = 4; i < 8; ++i) {
    EXPECT_EQ(out[i], 0xEE);
  }
  // Four random bytes could equal the marker by chance, once in 2^32 runs.
  EXPECT_NE(std::memcmp(out.data(), "\xEE\xEE\xEE\xEE", 4), 0);
  EXPECT_THROW(gen.get_random(4, nullptr), QEL_invalid_parameter_exception);
  // A null buffer is accepted when the size is zero, because nothing would be written.
  EXPECT_EQ(gen.get_random(0, nullptr), 0u);
  EXPECT_EQ(qel::module_error_state.load(), 0u);
  std::vector<uint8_t> large(100000, 0);
  EXPECT_EQ(gen.get_random(static_cast<uint32_t>(large.size()), large.data()), 0u);
  // Looks at bytes 99968 to 99999: had the request been cut short, the tail would still hold its
  // initial zeros.
  EXPECT_NE(std::vector<uint8_t>(large.end() - 32, large.end()), std::vector<uint8_t>(32, 0));
}

TEST_F(RandomGen, ErrorStateRefusesConstructionAndEveryOperation) {
  // The generator has to be built before the error state is entered, since construction is refused
  // afterwards. The zero call count at the end shows that the refusal comes before any set-up.
  auto& gen = make();
  qel::enter_error_state();
  std::array<uint8_t, 8> out{};
  qel::test::expect_error_state([&] { gen.get_random(8, out.data()); });
  qel::test::expect_error_state([&] { gen.fill_random_word(out.data()); });
  qel::test::expect_error_state([&] { gen.fill_random(out.data(), 8); });
  qel::test::expect_error_state([&] { gen.add_seed(out.data(), 8); });
  qel::test::expect_error_state([&] { QEL_crypto_random_gen made(factory_.get()); });
  EXPECT_EQ(source_->calls, 0);
}

TEST(RandomGenFactory, OneSharedGeneratorPerTreeDrawingFromTheTreesSource) {
  qel::test::FactoryTree tree;
  auto first = tree.get<QELi_rand_source>(qel::names::rand_source);
  ASSERT_TRUE(first);
  // ref_count() is read through the concrete class, hence the cast. The second lookup must add
  // exactly one reference to the same object.
  auto* gen = dynamic_cast<QEL_crypto_random_gen*>(first.get());
  ASSERT_NE(gen, nullptr);
  const int32_t count = gen->ref_count();
  auto second = tree.get<QELi_rand_source>(qel::names::rand_source);
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(gen->ref_count(), count + 1);
  std::array<uint8_t, 32> out{};
  EXPECT_EQ(first->get_random(32, out.data()), 0u);
  EXPECT_NE(out, decltype(out){});
}

TEST(RandomGenFactory, ConcurrentUseOfTheSharedGenerator) {
  qel::test::FactoryTree tree;
  auto gen = tree.get<QELi_rand_source>(qel::names::rand_source);
  ASSERT_TRUE(gen);
  std::vector<std::thread> threads;
  std::vector<std::array<uint8_t, 32>> last(8);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run. Each thread writes to
    // its own element of last, so the generator is the one object they contend for.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        gen->get_random(32, last[t].data());
        // True for i = 0, 50, 100 and 150, so each thread mixes four reseeds into its 200
        // requests.
        if (i % 50 == 0) {
          gen->add_seed(last[t].data(), 32);
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  for (int t = 1; t < 8; ++t) {
    // Equal final outputs would mean that two threads were served from the same generator state.
    EXPECT_NE(last[t], last[0]);
  }
}

}  // namespace
