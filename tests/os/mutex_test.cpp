// The OS mutex: recursion, ownership, abandonment.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/primitives.h"
#include "os_thread_helper.h"

namespace os = qel::os;
using qel::test::scoped_handle;
using qel::test::start_os_thread;

namespace {

// Each test creates a mutex of its own and moves ownership between threads with waits and
// releases, reading the outcome from the wait code, the release result and the last error. A wait
// that takes the mutex must be matched by a release on the same thread. Threads are joined, or
// waited for through their handle, before an abandonment is checked, because a mutex counts as
// abandoned only once its owner has ended.
TEST(OsMutex, IsRecursiveAndCountsReleases) {
  scoped_handle mutex(os::create_mutex());
  ASSERT_NE(mutex.get(), nullptr);
  EXPECT_FALSE(os::release_mutex(mutex));  // not owned yet
  EXPECT_EQ(os::last_error(), os::error_not_owner);
  EXPECT_EQ(os::wait_for_single_object(mutex, os::infinite), os::wait_object_0);
  // The owner's second wait succeeds even with a zero timeout and adds a level, so two releases
  // succeed below and the third fails.
  EXPECT_EQ(os::wait_for_single_object(mutex, 0), os::wait_object_0);
  EXPECT_TRUE(os::release_mutex(mutex));
  EXPECT_TRUE(os::release_mutex(mutex));
  EXPECT_FALSE(os::release_mutex(mutex));
}

TEST(OsMutex, AnotherThreadCanNeitherTakeNorReleaseIt) {
  scoped_handle mutex(os::create_mutex());
  ASSERT_EQ(os::wait_for_single_object(mutex, 0), os::wait_object_0);
  uint32_t wait_result = 0;
  bool released = true;
  std::thread other([&] {
    // The wait is bounded because this thread holds the mutex until after the join; an infinite
    // wait here would hang both.
    wait_result = os::wait_for_single_object(mutex, 20);
    released = os::release_mutex(mutex);
  });
  other.join();
  EXPECT_EQ(wait_result, os::wait_timeout);
  EXPECT_FALSE(released);
  EXPECT_TRUE(os::release_mutex(mutex));
  // Once free, the other thread gets it.
  std::thread again([&] {
    wait_result = os::wait_for_single_object(mutex, 0);
    released = os::release_mutex(mutex);
  });
  again.join();
  EXPECT_EQ(wait_result, os::wait_object_0);
  EXPECT_TRUE(released);
}

TEST(OsMutex, ExcludesConcurrentOwners) {
  scoped_handle mutex(os::create_mutex());
  int shared = 0;  // guarded by the mutex only: a race here is a fault of the mutex
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(os::wait_for_single_object(mutex, os::infinite), os::wait_object_0);
        // fetch_add returns the earlier value, so anything but 0 means another thread is between
        // its wait and its release.
        if (inside.fetch_add(1) != 0) {
          overlapped = true;
        }
        ++shared;
        // Must come before the release: otherwise the next owner could still find 1 here and
        // report an overlap that never happened.
        inside.fetch_sub(1);
        ASSERT_TRUE(os::release_mutex(mutex));
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_FALSE(overlapped.load());
  // 4 threads times 500 rounds; a lost increment would leave less.
  EXPECT_EQ(shared, 2000);
}

// An owner that ends holding the mutex abandons it: the next waiter is told so once
// and owns the mutex; later waits are normal again.
void expect_abandoned_after(os::handle mutex) {
  // The abandoned result also grants ownership, at one level however many the ended owner held, so
  // exactly one release succeeds after it.
  EXPECT_EQ(os::wait_for_single_object(mutex, 1000), os::wait_abandoned_0);
  EXPECT_TRUE(os::release_mutex(mutex));
  EXPECT_FALSE(os::release_mutex(mutex));
  EXPECT_EQ(os::wait_for_single_object(mutex, 0), os::wait_object_0);
  EXPECT_TRUE(os::release_mutex(mutex));
}

TEST(OsMutex, OwnerThreadOfThisLayerEndingAbandonsIt) {
  scoped_handle mutex(os::create_mutex());
  scoped_handle thread(start_os_thread([&] {
    os::wait_for_single_object(mutex, os::infinite);
    os::wait_for_single_object(mutex, os::infinite);  // twice: all levels go
    return 0u;
  }));
  ASSERT_EQ(os::wait_for_single_object(thread, 5000), os::wait_object_0);
  expect_abandoned_after(mutex);
}

TEST(OsMutex, OtherOwnerThreadEndingAbandonsIt) {
  scoped_handle mutex(os::create_mutex());
  // This thread is not started through the layer's create_thread, yet its end must abandon the
  // mutex too.
  std::thread owner([&] { os::wait_for_single_object(mutex, os::infinite); });
  owner.join();
  expect_abandoned_after(mutex);
}

TEST(OsMutex, AbandonmentWakesABlockedWaiterAndNamesTheIndex) {
  scoped_handle mutex(os::create_mutex());
  scoped_handle unset(os::create_event(true, false, nullptr));
  scoped_handle taken(os::create_event(true, false, nullptr));
  scoped_handle finish(os::create_event(true, false, nullptr));
  scoped_handle owner(start_os_thread([&] {
    os::wait_for_single_object(mutex, os::infinite);
    os::set_event(taken);
    os::wait_for_single_object(finish, os::infinite);
    return 0u;
  }));
  // Without this wait the main thread could find the mutex still free and take it normally.
  ASSERT_EQ(os::wait_for_single_object(taken, 5000), os::wait_object_0);
  std::thread ender([&] {
    os::sleep(20);
    os::set_event(finish);
  });
  const os::handle both[] = {unset, mutex};
  // Nothing sets the event at index 0, so only the mutex at index 1 can end this wait, giving
  // wait_abandoned_0 + 1.
  EXPECT_EQ(os::wait_for_multiple_objects(2, both, false, 5000), os::wait_abandoned_0 + 1);
  EXPECT_TRUE(os::release_mutex(mutex));
  ender.join();
}

TEST(OsMutex, ClosingTheLastHandleOfAnOwnedMutexIsSafe) {
  // A raw handle, since the test closes it itself and a scoped_handle would close it again.
  os::handle mutex = os::create_mutex();
  ASSERT_EQ(os::wait_for_single_object(mutex, 0), os::wait_object_0);
  EXPECT_TRUE(os::close_handle(mutex));
  EXPECT_FALSE(os::release_mutex(mutex));
  EXPECT_EQ(os::last_error(), os::error_invalid_handle);
  // The thread's list of owned mutexes no longer holds it: a later owned mutex is
  // abandoned normally when a thread ends.
  scoped_handle other(os::create_mutex());
  std::thread owner([&] {
    os::handle gone = os::create_mutex();
    os::wait_for_single_object(gone, 0);
    os::wait_for_single_object(other, 0);
    // Closed while still owned, leaving only the second mutex for the thread's end to abandon.
    os::close_handle(gone);
  });
  owner.join();
  EXPECT_EQ(os::wait_for_single_object(other, 0), os::wait_abandoned_0);
  EXPECT_TRUE(os::release_mutex(other));
}

}  // namespace
