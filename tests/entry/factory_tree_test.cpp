// The factory tree: its shape, the walk of a request, caches and shutdown.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/buffer.h"
#include "core/factory.h"
#include "core/instance_cache.h"
#include "core/object.h"
#include "entry/crypto_dynamic_factory.h"
#include "entry/crypto_lib_factory.h"
#include "qel/exception.h"
#include "qel/qel.h"
#include "support/factory_tree.h"
#include "support/module_state.h"

namespace {

using qel::test::FactoryTree;
namespace names = qel::names;

// A new root already has three references. shutdown makes the sub-factories give up their two, so
// it has to come before the last release; without it the count would stop at 2.
TEST(FactoryTree, RootComesBackWithCountThree) {
  QELi_factory* root = QEL_create_interface_factory();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->add_ref(), 4);  // the caller's, two sub-factories', and this one
  root->release();
  root->shutdown();
  root->release();
}

TEST(FactoryTree, EachCallBuildsAnIndependentTree) {
  FactoryTree a;
  FactoryTree b;
  EXPECT_NE(a.root(), b.root());
}

// A request gives a new buffer whose single reference belongs to the caller. The second name
// differs only in case and is still served.
TEST(FactoryTree, BuffersAreNewWipingObjects) {
  FactoryTree tree;
  auto first = tree.get<QELi_buffer>(names::buffer);
  auto second = tree.get<QELi_buffer>("CLASS QELI_BUFFER");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(dynamic_cast<QEL_buffer*>(first.get())->wipe_on_free(), 1u);
  EXPECT_EQ(dynamic_cast<QEL_buffer*>(first.get())->ref_count(), 1);
}

// Apart from case the name must match whole: a missing "class " prefix or a trailing space is
// enough for a null answer.
TEST(FactoryTree, UnservedNamesAnswerNull) {
  FactoryTree tree;
  for (const char* name : {"class QELi_thread", "class QELi_factory", "class QELi_instance", "QELi_buffer",
                           "class QELi_buffer ", "", "class QELi_rand_entropy_fips"}) {
    EXPECT_EQ(tree.root()->create_interface(name, nullptr), nullptr) << name;
  }
  EXPECT_EQ(tree.root()->create_interface(nullptr, nullptr), nullptr);  // no name: nothing served
}

TEST(FactoryTree, InfoAndFipsObjectsAreNewPerRequest) {
  FactoryTree tree;
  auto info1 = tree.get<QELi_crypto_info>(names::crypto_info);
  auto info2 = tree.get<QELi_crypto_info>(names::crypto_info);
  ASSERT_TRUE(info1 && info2);
  EXPECT_NE(info1.get(), info2.get());
  EXPECT_EQ(info1->get_info(), 0u);
  auto fips1 = tree.get<QELi_fips_mode>(names::fips_mode);
  auto fips2 = tree.get<QELi_fips_mode>(names::fips_mode);
  ASSERT_TRUE(fips1 && fips2);
  EXPECT_NE(fips1.get(), fips2.get());
  EXPECT_EQ(fips1->is_fips_mode(), 0u);
}

// Buffers come from the root itself, the other three names from its sub-factories, which shutdown
// detaches.
TEST(FactoryTree, AfterShutdownTheRootAnswersOnlyItsOwnNames) {
  QELi_factory* root = QEL_create_interface_factory();
  ASSERT_NE(root, nullptr);
  root->add_ref();  // an object still held by a caller keeps the root alive
  root->shutdown();
  EXPECT_EQ(root->create_interface(names::fips_mode, nullptr), nullptr);
  EXPECT_EQ(root->create_interface(names::crypto_info, nullptr), nullptr);
  EXPECT_EQ(root->create_interface(names::rand_entropy, nullptr), nullptr);
  QELi_instance* buffer = root->create_interface(names::buffer, nullptr);
  EXPECT_NE(buffer, nullptr);
  buffer->release();
  // The count went from 3 to 4 with add_ref and lost two in shutdown. The two left are paid back
  // by the two releases below.
  EXPECT_EQ(dynamic_cast<QEL_factory*>(root)->ref_count(), 2);  // sub-factories let go of it
  root->release();
  root->release();
}

// The reverse of the case above: the count goes 3, 4, 3, and as the sub-factories still hold the
// root and are attached to it, a name that they serve is answered.
TEST(FactoryTree, ReleaseWithoutShutdownKeepsTheTreeAlive) {
  QELi_factory* root = QEL_create_interface_factory();
  root->add_ref();  // another holder, as a service object would be
  root->release();  // the caller's release alone
  EXPECT_EQ(dynamic_cast<QEL_factory*>(root)->ref_count(), 3);
  auto* buffer = root->create_interface(qel::names::fips_mode, nullptr);
  ASSERT_NE(buffer, nullptr);  // the whole tree still answers
  buffer->release();
  root->shutdown();
  // The two references of the sub-factories are gone, so the next release is the last.
  EXPECT_EQ(dynamic_cast<QEL_factory*>(root)->ref_count(), 1);
  root->release();
}

using ErrorState = qel::test::ModuleStateTest;

TEST_F(ErrorState, BuffersAreStillServed) {
  FactoryTree tree;
  // The tree is built before the error state is entered, so what is tested is the serving of
  // requests, not the building.
  qel::enter_error_state();
  auto buffer = tree.get<QELi_buffer>(names::buffer);
  ASSERT_TRUE(buffer);
  buffer->append_string("ok");
  EXPECT_EQ(buffer->size(), 2u);
  EXPECT_TRUE(tree.get<QELi_fips_mode>(names::fips_mode));
}

// A successful add_factory takes over the new factory's reference, which is why those in the loop
// are not released here. A refused one stays with the caller and must be released.
TEST(Factory, ChainHoldsAtMostOneHundred) {
  auto* f = new QEL_factory();
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(f->add_factory(new QEL_factory())) << i;
  }
  auto* extra = new QEL_factory();
  EXPECT_FALSE(f->add_factory(extra));
  extra->release();
  EXPECT_EQ(f->sub_factory_count(), 100u);
  f->shutdown();
  EXPECT_EQ(f->sub_factory_count(), 0u);
  f->release();
}

// A factory serving one name, to watch the walk of a request.
class Named final : public QEL_factory {
 public:
  // Both pointers are kept, not copied, so the name and the log must outlive the factory.
  Named(const char* name, std::vector<const char*>* log) : name_(name), log_(log) {}
  // The outer factory passed with the latest request that reached this one.
  QELi_factory* last_outer = nullptr;

 protected:
  // Logs before comparing, so that a factory that declines also appears in the walk. On a match
  // the caller owns the new buffer's one reference.
  QELi_instance* create_own(const qel::requested_name& name, QELi_factory* outer) override {
    log_->push_back(name_);
    last_outer = outer;
    return std::string_view(name.text()) == name_ ? new QEL_buffer(1) : nullptr;
  }

 private:
  const char* name_;
  std::vector<const char*>* log_;
};

// Sub-factories are asked in the order they were added, each with its own sub-factories first, and
// a factory's own names come last. The first answer ends the walk.
TEST(Factory, RequestsGoDepthFirstWithTheOuterFactoryOfTheFirstRequest) {
  std::vector<const char*> log;
  auto* top = new Named("top", &log);
  auto* left = new Named("left", &log);
  auto* leaf = new Named("leaf", &log);
  auto* right = new Named("right", &log);
  left->add_factory(leaf);
  top->add_factory(left);
  top->add_factory(right);

  QELi_instance* got = top->create_interface("right", nullptr);
  ASSERT_NE(got, nullptr);
  got->release();
  // top is missing from the log because right answered before top's own turn came.
  EXPECT_EQ(log, (std::vector<const char*>{"leaf", "left", "right"}));
  // The request named no outer factory, so top put itself in that place and passed it down.
  EXPECT_EQ(right->last_outer, top);

  log.clear();
  EXPECT_EQ(top->create_interface("none", nullptr), nullptr);
  // With no match the walk reaches all four factories, top last.
  EXPECT_EQ(log, (std::vector<const char*>{"leaf", "left", "right", "top"}));
  top->shutdown();
  top->release();
}

// The constructor must throw. The code appears twice, as a number from code() and in hex at the
// start of the text.
TEST(DynamicFactory, NullSystemFactoryIsRefused) {
  try {
    QEL_crypto_dynamic_factory factory(nullptr);
    FAIL() << "constructed without a system factory";
  } catch (const QEL_initialization_exception& e) {
    EXPECT_EQ(e.code(), 0xCC000007u);
    EXPECT_STREQ(e.what(), "[0xCC000007] QEL_crypto_dynamic_factory: null system_factory");
  }
}

TEST(CryptoLibFactory, IsNeverInFipsMode) {
  auto* f = new QEL_crypto_lib_factory();
  EXPECT_FALSE(f->is_fips_mode());
  f->shutdown();
  f->release();
}

// The cache behind the random generator, integrity check and disk catalogue.
std::atomic<int> made{0};
// Counts destructions as made counts constructions. Both are atomic because the threads below
// create and release objects at the same time.
std::atomic<int> gone{0};
// A reference-counted object that does nothing but count its own creation and destruction.
class Cached final : public QEL_object<Cached, QELi_instance> {
 public:
  Cached() { made.fetch_add(1); }
  ~Cached() override { gone.fetch_add(1); }
};

// Racing threads may each build a candidate, but one is kept and handed to all of them. How many
// are built depends on timing, so the checks relate gone to made and expect no fixed number.
TEST(InstanceCache, ConcurrentFirstRequestsShareOneObject) {
  // Repeated because a single run may happen not to race.
  for (int trial = 0; trial < 50; ++trial) {
    made = 0;
    gone = 0;
    {
      QEL_instance_cache<Cached> cache;
      std::vector<Cached*> got(16);
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
          while (!go.load()) {
            std::this_thread::yield();  // a bare spin of 16 threads crawls under ThreadSanitizer
          }
          // Each thread writes its own element, so got needs no lock; it is read after the joins.
          got[i] = cache.acquire([] { return new Cached(); });
        });
      }
      // Opens the gate once all threads exist, so that their first requests fall close together.
      go = true;
      for (auto& t : threads) {
        t.join();
      }
      for (auto* p : got) {
        EXPECT_EQ(p, got[0]);
      }
      // One reference for each of the 16 callers and one for the cache.
      EXPECT_EQ(got[0]->ref_count(), 17);
      EXPECT_EQ(gone.load(), made.load() - 1);  // losers released their candidates
      for (auto* p : got) {
        p->release();
      }
    }
    // The cache has gone out of scope and dropped its own reference, which was the last.
    EXPECT_EQ(gone.load(), made.load());
  }
}

// A null from the maker is handed back but not remembered, so the next request runs its own maker.
TEST(InstanceCache, FailedCreationIsRetried) {
  QEL_instance_cache<Cached> cache;
  EXPECT_EQ(cache.acquire([]() -> Cached* { return nullptr; }), nullptr);
  Cached* p = cache.acquire([] { return new Cached(); });
  ASSERT_NE(p, nullptr);
  // Gives back the caller's reference; the cache still holds the object until clear.
  p->release();
  cache.clear();
  EXPECT_EQ(cache.peek(), nullptr);
}

}  // namespace
