// The mutex service: recursion, ownership, abandonment, creation.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/primitives.h"
#include "os/test_seams.h"
#include "platform/win32_mutex.h"
#include "platform_fixture.h"
#include "qel/qel.h"

namespace {

using qel::test::message_of;
using qel::test::PlatformTest;

using MutexTest = PlatformTest;

TEST_F(MutexTest, IsServedUnderAnyCaseOfItsName) {
  EXPECT_TRUE(tree_.get<QELi_mutex>("CLASS QELI_MUTEX"));
  EXPECT_FALSE(tree_.get<QELi_mutex>("QELi_mutex"));
}

TEST_F(MutexTest, CountsRecursionAndUnlocks) {
  auto m = mutex();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->unlock(), 0u);  // nobody owns it yet
  EXPECT_EQ(m->lock(qel::infinite), 0u);
  EXPECT_EQ(m->lock(qel::infinite), 0u);
  EXPECT_NE(m->unlock(), 0u);
  EXPECT_NE(m->unlock(), 0u);
  EXPECT_EQ(m->unlock(), 0u);
}

TEST_F(MutexTest, LockAgainstAnotherOwnerTimesOutWithItsCode) {
  auto m = mutex();
  ASSERT_EQ(m->lock(qel::infinite), 0u);
  for (uint32_t milliseconds : {0u, 20u}) {
    std::string message;
    uint32_t unlock_result = 1;
    std::thread other([&] {
      message = message_of<QEL_exception>([&] { m->lock(milliseconds); }, qel::error_mutex);
      unlock_result = m->unlock();  // not the owner
    });
    other.join();
    EXPECT_EQ(message, "[0xCC000005] can't lock mutex");
    EXPECT_EQ(unlock_result, 0u);
  }
  EXPECT_NE(m->unlock(), 0u);
}

TEST_F(MutexTest, AbandonedMutexFailsTheNextLockAndIsLeftFree) {
  auto m = mutex();
  std::thread owner([&] { m->lock(qel::infinite); });  // ends holding it
  owner.join();
  EXPECT_EQ(message_of<QEL_exception>([&] { m->lock(1000); }, qel::error_mutex),
            "[0xCC000005] can't lock mutex");
  // The failed lock kept nothing: another thread gets the mutex at once.
  uint32_t result = 1;
  std::thread next([&] {
    result = m->lock(0);
    m->unlock();
  });
  next.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(m->unlock(), 0u);
}

// A new mutex's first uses come from many threads at once; a plain counter guarded
// by it shows both the exclusion and (under ThreadSanitizer) the ordering.
TEST_F(MutexTest, FirstUseFromManyThreadsIsSafe) {
  for (int round = 0; round < 5; ++round) {
    auto m = mutex();
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
          m->lock(qel::infinite);
          ++counter;
          m->unlock();
        }
      });
    }
    for (auto& t : threads) {
      t.join();
    }
    EXPECT_EQ(counter, 400);
  }
}

TEST_F(MutexTest, CreationFailureThrowsAndTheFactoryAnswersNull) {
  qel::seams::os_creation_fails = [](qel::seams::os_object kind) {
    return kind == qel::seams::os_object::mutex ? qel::os::error_not_enough_memory : qel::os::error_success;
  };
  EXPECT_FALSE(mutex());
  EXPECT_EQ(message_of<QEL_initialization_exception>([] { QEL_win32_mutex m; }, qel::error_initialization),
            "[0xCC000007] Can't create mutex");
  qel::seams::os_creation_fails = nullptr;
  EXPECT_TRUE(mutex());
}

}  // namespace
