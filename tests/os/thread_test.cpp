// OS threads: exit codes, the waitable handle, suspension.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "os/primitives.h"
#include "os/test_seams.h"
#include "os_thread_helper.h"

namespace os = qel::os;
using qel::test::scoped_handle;
using qel::test::start_os_thread;

namespace {

TEST(OsThread, ExitCodeIsStillActiveUntilTheEntryReturns) {
  scoped_handle go(os::create_event(true, false, nullptr));
  scoped_handle thread(start_os_thread([&] {
    os::wait_for_single_object(go, os::infinite);
    return 7u;
  }));
  ASSERT_NE(thread.get(), nullptr);
  uint32_t code = 0;
  ASSERT_TRUE(os::get_exit_code_thread(thread, &code));
  EXPECT_EQ(code, os::still_active);
  EXPECT_EQ(os::wait_for_single_object(thread, 0), os::wait_timeout);
  os::set_event(go);
  EXPECT_EQ(os::wait_for_single_object(thread, 5000), os::wait_object_0);
  EXPECT_EQ(os::wait_for_single_object(thread, 0), os::wait_object_0);  // stays signalled
  ASSERT_TRUE(os::get_exit_code_thread(thread, &code));
  EXPECT_EQ(code, 7u);
  // An ended thread can be neither suspended nor resumed.
  EXPECT_EQ(os::suspend_thread(thread), os::suspend_failed);
  EXPECT_EQ(os::last_error(), os::error_access_denied);
  EXPECT_EQ(os::resume_thread(thread), os::suspend_failed);
}

TEST(OsThread, RunsWithARequestedStackSizeAndOutlivesItsClosedHandle) {
  scoped_handle done(os::create_event(true, false, nullptr));
  os::handle thread = start_os_thread(
      [&] {
        char frame[32 * 1024] = {};
        frame[sizeof frame - 1] = 1;
        os::sleep(10);
        os::set_event(done);
        return static_cast<uint32_t>(frame[sizeof frame - 1]);
      },
      256 * 1024);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(os::close_handle(thread));
  EXPECT_EQ(os::wait_for_single_object(done, 5000), os::wait_object_0);
}

TEST(OsThread, HandlesOfOtherKindsAreRefused) {
  scoped_handle event(os::create_event(true, false, nullptr));
  uint32_t code = 0;
  EXPECT_FALSE(os::get_exit_code_thread(event, &code));
  EXPECT_EQ(os::suspend_thread(event), os::suspend_failed);
  EXPECT_EQ(os::resume_thread(nullptr), os::suspend_failed);
  EXPECT_EQ(os::last_error(), os::error_invalid_handle);
  EXPECT_EQ(os::create_thread(0, nullptr, nullptr), nullptr);
}

// A worker that counts while it runs; it yields through the layer's sleep so that
// it also spends time inside the library.
struct Counter {
  std::atomic<uint64_t> count{0};
  std::atomic<bool> stop{false};
  uint32_t run() {
    while (!stop.load()) {
      count.fetch_add(1);
      os::sleep(1);
    }
    return 0;
  }
};

uint64_t progress_over(const Counter& counter, uint32_t milliseconds) {
  const uint64_t before = counter.count.load();
  os::sleep(milliseconds);
  return counter.count.load() - before;
}

TEST(OsThread, SuspendStopsProgressAndCountsNest) {
  Counter counter;
  scoped_handle thread(start_os_thread([&] { return counter.run(); }));
  while (counter.count.load() < 3) {
    os::sleep(1);
  }
  EXPECT_EQ(os::resume_thread(thread), 0u);  // not suspended: nothing to do
  EXPECT_EQ(os::suspend_thread(thread), 0u);
  EXPECT_EQ(os::suspend_thread(thread), 1u);
  EXPECT_EQ(progress_over(counter, 50), 0u);
  EXPECT_EQ(os::resume_thread(thread), 2u);
  EXPECT_EQ(progress_over(counter, 30), 0u);  // still suspended once
  EXPECT_EQ(os::resume_thread(thread), 1u);
  const uint64_t resumed_at = counter.count.load();
  while (counter.count.load() < resumed_at + 3) {
    os::sleep(1);
  }
  counter.stop = true;
  EXPECT_EQ(os::wait_for_single_object(thread, 5000), os::wait_object_0);
}

TEST(OsThread, SuspendCountHasAMaximum) {
  Counter counter;
  scoped_handle thread(start_os_thread([&] { return counter.run(); }));
  for (uint32_t i = 0; i < os::maximum_suspend_count; ++i) {
    ASSERT_EQ(os::suspend_thread(thread), i);
  }
  EXPECT_EQ(os::suspend_thread(thread), os::suspend_failed);
  EXPECT_EQ(os::last_error(), os::error_signal_refused);
  for (uint32_t i = os::maximum_suspend_count; i > 0; --i) {
    ASSERT_EQ(os::resume_thread(thread), i);
  }
  counter.stop = true;
  EXPECT_EQ(os::wait_for_single_object(thread, 5000), os::wait_object_0);
}

// A thread suspended while it waits consumes nothing until it is resumed.
TEST(OsThread, SuspendedWaiterDoesNotConsume) {
  scoped_handle event(os::create_event(false, false, nullptr));
  std::atomic<int> woken{0};
  scoped_handle thread(start_os_thread([&] {
    os::wait_for_single_object(event, os::infinite);
    woken = 1;
    return 0u;
  }));
  os::sleep(20);  // let it block in its wait (the test holds either way)
  ASSERT_EQ(os::suspend_thread(thread), 0u);
  os::set_event(event);
  os::sleep(30);
  EXPECT_EQ(woken.load(), 0);
  EXPECT_EQ(os::wait_for_single_object(event, 0), os::wait_object_0);  // still there
  os::set_event(event);
  EXPECT_EQ(os::resume_thread(thread), 1u);
  EXPECT_EQ(os::wait_for_single_object(thread, 5000), os::wait_object_0);
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(os::wait_for_single_object(event, 0), os::wait_timeout);
}

// Suspensions landing anywhere in a worker that works the kernel lock hard never
// stop the rest of the layer.
TEST(OsThread, SuspendingAWorkerInsideTheLibraryNeverDeadlocks) {
  scoped_handle event(os::create_event(false, false, nullptr));
  scoped_handle mutex(os::create_mutex());
  scoped_handle own(os::create_mutex());
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> rounds{0};
  scoped_handle thread(start_os_thread([&] {
    while (!stop.load()) {
      os::set_event(event);
      os::wait_for_single_object(event, 0);
      os::wait_for_single_object(mutex, os::infinite);
      os::release_mutex(mutex);
      rounds.fetch_add(1);
    }
    return 0u;
  }));
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(os::suspend_thread(thread), 0u);
    // The layer stays usable for everybody else while the worker is parked (the
    // worker's own mutex may be held by it, as with any suspended owner).
    ASSERT_EQ(os::wait_for_single_object(own, 1000), os::wait_object_0);
    ASSERT_TRUE(os::release_mutex(own));
    os::set_event(event);
    os::reset_event(event);
    ASSERT_EQ(os::resume_thread(thread), 1u);
    // Let the worker move on so that the next suspension lands somewhere else.
    const uint64_t seen = rounds.load();
    while (rounds.load() == seen) {
      os::sleep(0);
    }
  }
  stop = true;
  EXPECT_EQ(os::wait_for_single_object(thread, 5000), os::wait_object_0);
  EXPECT_GT(rounds.load(), 0u);
}

// Suspend right after resume, many times over, while the target may still be
// inside the handler of the previous suspension.
TEST(OsThread, BackToBackSuspensionsAreAllAnswered) {
  std::atomic<bool> stop{false};
  scoped_handle thread(start_os_thread([&] {
    while (!stop.load()) {
      os::sleep(0);
    }
    return 0u;
  }));
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(os::suspend_thread(thread), 0u);
    ASSERT_EQ(os::resume_thread(thread), 1u);
  }
  stop = true;
  EXPECT_EQ(os::wait_for_single_object(thread, 5000), os::wait_object_0);
}

#if !defined(_WIN32)
// A thread that has left its entry can no longer be stopped: a suspension that
// reaches it then fails as on an ended thread, never a success that no resume undoes.
// The seam holds the ending thread until the suspension has been requested.
std::atomic<const std::atomic<uint32_t>*> leaving_request{nullptr};

TEST(OsThread, SuspendingAThreadThatHasLeftItsEntryFails) {
  leaving_request = nullptr;
  qel::seams::os_thread_leaving_entry = [](const std::atomic<uint32_t>* request) {
    const uint32_t before = request->load();
    leaving_request = request;
    for (int i = 0; i < 5000 && request->load() == before; ++i) {
      os::sleep(1);
    }
  };
  scoped_handle thread(start_os_thread([] { return 7u; }));
  while (leaving_request.load() == nullptr) {
    os::sleep(1);
  }
  EXPECT_EQ(os::suspend_thread(thread), os::suspend_failed);
  EXPECT_EQ(os::last_error(), os::error_access_denied);
  EXPECT_EQ(os::wait_for_single_object(thread, 5000), os::wait_object_0);
  EXPECT_EQ(os::resume_thread(thread), os::suspend_failed);
  qel::seams::os_thread_leaving_entry = nullptr;
}
#endif
// On Windows a thread that has left its entry is still a thread until it has ended:
// SuspendThread stops it there like anywhere else, and since a stopped thread cannot
// end, the resume that undoes the suspension always succeeds (the platform test of
// threads suspended as they end shows it).

TEST(OsThread, AThreadCanSuspendItselfUntilResumed) {
  std::atomic<int> stage{0};
  os::handle self = nullptr;
  scoped_handle ready(os::create_event(true, false, nullptr));
  scoped_handle thread(start_os_thread([&] {
    os::wait_for_single_object(ready, os::infinite);
    stage = 1;
    os::suspend_thread(self);
    stage = 2;
    return 0u;
  }));
  self = thread.get();
  os::set_event(ready);
  while (stage.load() == 0) {
    os::sleep(1);
  }
  os::sleep(20);
  EXPECT_EQ(stage.load(), 1);
  uint32_t previous = 0;
  // Resume may come before the thread has parked itself; retry until it counted.
  while ((previous = os::resume_thread(thread)) == 0 && stage.load() == 1) {
    os::sleep(1);
  }
  EXPECT_EQ(previous == 1 || stage.load() == 2, true);
  EXPECT_EQ(os::wait_for_single_object(thread, 5000), os::wait_object_0);
  EXPECT_EQ(stage.load(), 2);
}

TEST(OsThread, CreationFailureIsReported) {
  qel::seams::os_creation_fails = [](qel::seams::os_object kind) {
    return kind == qel::seams::os_object::thread ? os::error_not_enough_memory : os::error_success;
  };
  EXPECT_EQ(start_os_thread([] { return 0u; }), nullptr);
  EXPECT_EQ(os::last_error(), os::error_not_enough_memory);
  qel::seams::os_creation_fails = nullptr;
}

}  // namespace
