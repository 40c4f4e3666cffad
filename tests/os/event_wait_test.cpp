// OS events and the waits on one or many objects.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/primitives.h"
#include "os_thread_helper.h"

namespace os = qel::os;
using qel::test::scoped_handle;

namespace {

// A wait with timeout 0 polls without blocking. A successful wait consumes an auto-reset event, so
// this is only for manual-reset ones, whose state survives repeated calls.
bool is_set(os::handle manual_event) {
  return os::wait_for_single_object(manual_event, 0) == os::wait_object_0;
}

TEST(OsEvent, AutoResetIsConsumedByOneWaitManualResetStays) {
  // second_wait is what a second poll returns after a single set_event: the auto-reset event was
  // cleared by the first poll and times out, the manual-reset one is still signalled.
  struct Case {
    bool manual;
    uint32_t second_wait;
  };
  for (const Case c : {Case{false, os::wait_timeout}, Case{true, os::wait_object_0}}) {
    SCOPED_TRACE(c.manual ? "manual" : "auto");
    scoped_handle event(os::create_event(c.manual, false, nullptr));
    ASSERT_NE(event.get(), nullptr);
    EXPECT_EQ(os::wait_for_single_object(event, 0), os::wait_timeout);
    EXPECT_TRUE(os::set_event(event));
    EXPECT_EQ(os::wait_for_single_object(event, 0), os::wait_object_0);
    EXPECT_EQ(os::wait_for_single_object(event, 0), c.second_wait);
    // In the auto-reset case the event is already unset here, so this also requires that resetting
    // an unset event succeeds.
    EXPECT_TRUE(os::reset_event(event));
    EXPECT_EQ(os::wait_for_single_object(event, 0), os::wait_timeout);
  }
}

TEST(OsEvent, SameNameOpensTheSameEventWithItsState) {
  scoped_handle first(os::create_event(true, true, "os-test-shared"));
  ASSERT_NE(first.get(), nullptr);
  // The last error is what tells a newly created event from an opened one, so it is read before
  // any other os call.
  EXPECT_EQ(os::last_error(), os::error_success);
  // Kind and state come from the existing event, not from these flags.
  scoped_handle second(os::create_event(false, false, "os-test-shared"));
  ASSERT_NE(second.get(), nullptr);
  EXPECT_EQ(os::last_error(), os::error_already_exists);
  EXPECT_NE(first.get(), second.get());
  // Had the second call's flags counted, the event would be unset here, and auto-reset on the next
  // poll.
  EXPECT_TRUE(is_set(second));
  EXPECT_TRUE(is_set(second));  // still manual-reset
  EXPECT_TRUE(os::reset_event(second));
  // The reset went through the other handle, so seeing it here shows that both handles lead to one
  // object.
  EXPECT_FALSE(is_set(first));
  // Another name is another event.
  scoped_handle other(os::create_event(true, true, "os-test-shared-2"));
  EXPECT_TRUE(is_set(other));
  EXPECT_FALSE(is_set(first));
}

TEST(OsEvent, NameGoesWithTheLastHandle) {
  // Raw handles, because the test itself closes each one at a chosen point.
  os::handle first = os::create_event(true, true, "os-test-transient");
  os::handle second = os::create_event(true, false, "os-test-transient");
  ASSERT_TRUE(os::close_handle(first));
  EXPECT_TRUE(is_set(second));  // one handle still holds the event
  ASSERT_TRUE(os::close_handle(second));
  // Created unset, whereas the first event was created set: a surviving old object would show up
  // both as error_already_exists and as a set event.
  scoped_handle fresh(os::create_event(true, false, "os-test-transient"));
  EXPECT_EQ(os::last_error(), os::error_success);
  EXPECT_FALSE(is_set(fresh));
}

TEST(OsEvent, ClosedAndForeignHandlesAreRefused) {
  os::handle event = os::create_event(true, false, nullptr);
  ASSERT_TRUE(os::close_handle(event));
  EXPECT_FALSE(os::close_handle(event));
  EXPECT_FALSE(os::set_event(event));
  EXPECT_EQ(os::last_error(), os::error_invalid_handle);
  EXPECT_EQ(os::wait_for_single_object(event, 0), os::wait_failed);
  EXPECT_EQ(os::wait_for_single_object(nullptr, 0), os::wait_failed);
  // A live handle of another kind must be refused too, not only a closed one.
  scoped_handle mutex(os::create_mutex());
  EXPECT_FALSE(os::set_event(mutex));
  EXPECT_FALSE(os::reset_event(mutex));
}

TEST(OsWait, AnyReportsTheLowestSignalledIndexAndConsumesOnlyIt) {
  scoped_handle a(os::create_event(false, false, nullptr));
  scoped_handle b(os::create_event(false, true, nullptr));
  scoped_handle c(os::create_event(false, true, nullptr));
  // a is unset, b and c are set. The first wait returns index 1 and clears b, the second returns
  // index 2, which shows that c was left alone, and the third finds nothing.
  const os::handle all[] = {a, b, c};
  EXPECT_EQ(os::wait_for_multiple_objects(3, all, false, 0), os::wait_object_0 + 1);
  EXPECT_EQ(os::wait_for_multiple_objects(3, all, false, 0), os::wait_object_0 + 2);
  EXPECT_EQ(os::wait_for_multiple_objects(3, all, false, 0), os::wait_timeout);
}

TEST(OsWait, AllIsAtomicAndConsumesEveryAutoResetEvent) {
  scoped_handle a(os::create_event(false, true, nullptr));
  scoped_handle b(os::create_event(false, false, nullptr));
  scoped_handle manual(os::create_event(true, true, nullptr));
  const os::handle all[] = {a, manual, b};
  // Not all set: nothing is consumed.
  EXPECT_EQ(os::wait_for_multiple_objects(3, all, true, 0), os::wait_timeout);
  // A non-zero timeout must leave the set events alone as well when it runs out.
  EXPECT_EQ(os::wait_for_multiple_objects(3, all, true, 10), os::wait_timeout);
  // This poll proves that a kept its signal through both failed waits, but it also consumes it,
  // hence the set_event that follows.
  EXPECT_EQ(os::wait_for_single_object(a, 0), os::wait_object_0);
  os::set_event(a);
  os::set_event(b);
  EXPECT_EQ(os::wait_for_multiple_objects(3, all, true, 0), os::wait_object_0);
  EXPECT_EQ(os::wait_for_single_object(a, 0), os::wait_timeout);
  EXPECT_EQ(os::wait_for_single_object(b, 0), os::wait_timeout);
  EXPECT_TRUE(is_set(manual));
}

TEST(OsWait, AllWithAMutexOwnedElsewhereTakesNothing) {
  scoped_handle mutex(os::create_mutex());
  scoped_handle event(os::create_event(false, true, nullptr));
  scoped_handle release(os::create_event(true, false, nullptr));
  scoped_handle taken(os::create_event(true, false, nullptr));
  // A second thread takes the mutex so that the main thread is not its owner. It holds it until
  // release is set, which keeps the failing wait below deterministic.
  std::thread owner([&] {
    os::wait_for_single_object(mutex, os::infinite);
    os::set_event(taken);
    os::wait_for_single_object(release, os::infinite);
    os::release_mutex(mutex);
  });
  // Without this handshake the main thread could reach the mutex first and its wait for both would
  // succeed.
  ASSERT_EQ(os::wait_for_single_object(taken, 5000), os::wait_object_0);
  // The event is set and comes first, so a wait that took objects one by one would lose it here
  // and the later wait for both would time out.
  const os::handle both[] = {event, mutex};
  EXPECT_EQ(os::wait_for_multiple_objects(2, both, true, 10), os::wait_timeout);
  os::set_event(release);
  // Satisfied the moment the mutex is given up: both are taken together.
  EXPECT_EQ(os::wait_for_multiple_objects(2, both, true, 5000), os::wait_object_0);
  EXPECT_EQ(os::wait_for_single_object(event, 0), os::wait_timeout);
  // Succeeds because the wait for both made this thread the owner.
  EXPECT_TRUE(os::release_mutex(mutex));
  owner.join();
}

// Two consumers race for auto-reset events: one waits for both A and B, the other for
// B alone. Every set pair is consumed exactly once, in one piece or by the B waiter.
TEST(OsWait, AllNeverTakesHalfAPairUnderContention) {
  scoped_handle a(os::create_event(false, false, nullptr));
  scoped_handle b(os::create_event(false, false, nullptr));
  // Manual-reset, so that one set_event stops both threads.
  scoped_handle stop(os::create_event(true, false, nullptr));
  constexpr int rounds = 300;
  // Each counter is written by one thread and read only after the joins, so neither needs to be
  // atomic.
  int pairs_taken = 0;
  int b_taken = 0;
  std::thread all_waiter([&] {
    const os::handle set[] = {a, b};
    const os::handle with_stop[] = {stop};
    for (;;) {
      // The 1 ms timeout brings the thread back regularly to poll stop, which is not part of the
      // awaited pair.
      if (os::wait_for_multiple_objects(2, set, true, 1) == os::wait_object_0) {
        ++pairs_taken;
      } else if (os::wait_for_multiple_objects(1, with_stop, false, 0) == os::wait_object_0) {
        return;
      }
    }
  });
  std::thread b_waiter([&] {
    // b has index 1, so a result of wait_object_0 + 1 counts a B; stop, at index 0, ends the loop.
    const os::handle either[] = {stop, b};
    while (os::wait_for_multiple_objects(2, either, false, os::infinite) == os::wait_object_0 + 1) {
      ++b_taken;
    }
  });
  for (int i = 0; i < rounds; ++i) {
    os::set_event(a);
    os::set_event(b);
    // Wait until B has gone (the pair or B alone), then clear a left-over A.
    while (os::wait_for_single_object(b, 0) != os::wait_timeout) {
      os::set_event(b);  // put back what this probe consumed
      os::sleep(0);
    }
    // If B was taken alone, A is still set and would otherwise carry over into the next round.
    os::reset_event(a);
  }
  os::set_event(stop);
  all_waiter.join();
  b_waiter.join();
  // Each round supplies one B, since the probe returns what it takes. For example 120 pairs and
  // 180 single Bs make 300; a B lost in half a pair would leave the sum short.
  EXPECT_EQ(pairs_taken + b_taken, rounds);
}

TEST(OsWait, CountsOutsideOneToSixtyFourAndDuplicatesInWaitAllFail) {
  // The events are manual-reset and set, so no wait below changes them and the same handles serve
  // every case.
  std::vector<scoped_handle> events;
  std::vector<os::handle> handles;
  for (int i = 0; i < 65; ++i) {
    events.emplace_back(os::create_event(true, true, nullptr));
    handles.push_back(events.back().get());
  }
  EXPECT_EQ(os::wait_for_multiple_objects(64, handles.data(), true, 0), os::wait_object_0);
  EXPECT_EQ(os::wait_for_multiple_objects(65, handles.data(), false, 0), os::wait_failed);
  EXPECT_EQ(os::last_error(), os::error_invalid_parameter);
  EXPECT_EQ(os::wait_for_multiple_objects(0, handles.data(), false, 0), os::wait_failed);
  const os::handle twice[] = {handles[0], handles[0]};
  // Waiting for any accepts a duplicate handle and reports the lower index; only waiting for all
  // refuses it.
  EXPECT_EQ(os::wait_for_multiple_objects(2, twice, false, 0), os::wait_object_0);
  EXPECT_EQ(os::wait_for_multiple_objects(2, twice, true, 0), os::wait_failed);
  EXPECT_EQ(os::last_error(), os::error_invalid_parameter);
}

TEST(OsWait, BlocksUntilSetOrTimeout) {
  scoped_handle event(os::create_event(false, false, nullptr));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(os::wait_for_single_object(event, 30), os::wait_timeout);
  // Only the lower bound is tested, as scheduling can lengthen a wait by any amount.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(30));
  // The delay lets the main thread block first. Should the set come earlier, the event stays
  // signalled until the wait consumes it.
  std::thread setter([&] {
    os::sleep(20);
    os::set_event(event);
  });
  EXPECT_EQ(os::wait_for_single_object(event, os::infinite), os::wait_object_0);
  setter.join();
}

TEST(OsWait, ClosingAHandleDuringAWaitKeepsTheObjectAlive) {
  // Two handles to one named event: one is closed in mid-wait, the other is still there to signal
  // the object.
  scoped_handle setter_side(os::create_event(false, false, "os-test-close-during-wait"));
  os::handle waited = os::create_event(false, false, "os-test-close-during-wait");
  // The sleep gives the main thread time to enter its wait before the handle it waits on is
  // closed.
  std::thread closer([&] {
    os::sleep(20);
    os::close_handle(waited);
    os::set_event(setter_side);
  });
  EXPECT_EQ(os::wait_for_single_object(waited, 5000), os::wait_object_0);
  closer.join();
}

}  // namespace
