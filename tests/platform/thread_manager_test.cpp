// The thread manager's waits on one and many events.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform_fixture.h"
#include "qel/qel.h"
#include "support/wine.h"

namespace {

using qel::test::message_of;
using qel::test::PlatformTest;

using ThreadManagerTest = PlatformTest;

// A wait that cannot be made is reported as wait_failed, not thrown. The first event comes
// straight from the tree, so create() was never called on it, unlike those from the fixture's
// event().
TEST_F(ThreadManagerTest, WaitForEventOnBadEventsFails) {
  auto not_created = tree_.get<QELi_event>(qel::names::event);
  EXPECT_EQ(manager_->wait_for_event(not_created.get(), 0), qel::wait_failed);
  EXPECT_EQ(manager_->wait_for_event(nullptr, 0), qel::wait_failed);
}

TEST_F(ThreadManagerTest, WaitForEventBlocksUntilSet) {
  auto e = event(false, false);
  // The set has to come from a second thread because the wait below blocks this one. The short
  // sleep makes it likely that the wait begins first; if the set wins, the auto-reset event stays
  // signalled and the wait still succeeds.
  std::thread setter([&] {
    manager_->sleep(20);
    e->set();
  });
  EXPECT_EQ(manager_->wait_for_event(e.get(), qel::infinite), qel::wait_signalled);
  setter.join();
}

TEST_F(ThreadManagerTest, WaitAnyReportsTheLowestSetEvent) {
  auto first = event(false, false);
  auto second = event(false, true);
  auto third = event(false, true);
  QELi_event* events[] = {first.get(), second.get(), third.get()};
  QELi_event* signalled = nullptr;
  // The arguments after the array are the timeout, the wait-for-all flag and the place for the
  // event that ended the wait. Both second and third are set, and the lower index wins. Being
  // auto-reset, second is consumed, so the next call reports third and the one after finds
  // nothing.
  EXPECT_EQ(manager_->wait_for_events(3, events, 0, 0, &signalled), qel::wait_signalled);
  EXPECT_EQ(signalled, second.get());
  EXPECT_EQ(manager_->wait_for_events(3, events, 0, 0, &signalled), qel::wait_signalled);
  EXPECT_EQ(signalled, third.get());
  // Time out: signalled untouched.
  EXPECT_EQ(manager_->wait_for_events(3, events, 10, 0, &signalled), qel::wait_timed_out);
  EXPECT_EQ(signalled, third.get());
  EXPECT_EQ(manager_->wait_for_events(3, events, 0, 0, nullptr), qel::wait_timed_out);
}

TEST_F(ThreadManagerTest, WaitAllConsumesEveryAutoResetEventAtOnce) {
  auto first = event(false, true);
  auto second = event(false, false);
  auto manual = event(true, true);
  QELi_event* events[] = {first.get(), second.get(), manual.get()};
  // Starts non-null so that both outcomes show: a time-out leaves it alone, while a successful
  // wait for all overwrites it with null.
  QELi_event* signalled = first.get();
  EXPECT_EQ(manager_->wait_for_events(3, events, 0, 1, &signalled), qel::wait_timed_out);
  EXPECT_EQ(signalled, first.get());
  EXPECT_EQ(manager_->wait_for_event(first.get(), 0), qel::wait_signalled);  // it was not consumed
  // The single wait above used up first, so it must be set again or the wait for all could not
  // finish.
  first->set();
  std::thread setter([&] {
    manager_->sleep(10);
    second->set();
  });
  // The 5000 limit makes a lost set fail the test instead of hanging it.
  EXPECT_EQ(manager_->wait_for_events(3, events, 5000, 1, &signalled), qel::wait_signalled);
  setter.join();
  EXPECT_EQ(signalled, nullptr);
  EXPECT_EQ(manager_->wait_for_event(first.get(), 0), qel::wait_timed_out);
  EXPECT_EQ(manager_->wait_for_event(second.get(), 0), qel::wait_timed_out);
  EXPECT_EQ(manager_->wait_for_event(manual.get(), 0), qel::wait_signalled);
}

TEST_F(ThreadManagerTest, EventCountsOutsideOneToSixtyFour) {
  QELi_event* signalled = nullptr;
  // A count below one throws, while a count above 64 only returns wait_failed.
  EXPECT_EQ(message_of<QEL_thread_exception>([&] { manager_->wait_for_events(0, nullptr, 0, 0, &signalled); },
                                             qel::error_thread),
            "[0xCC000000] Failed to wait for multiple events, number of events passed is < 1");
  // Keeps the references; events holds bare pointers into it for the call.
  std::vector<QEL_interface_ptr<QELi_event>> owned;
  std::vector<QELi_event*> events;
  for (int i = 0; i < 65; ++i) {
    owned.push_back(event(true, true));
    events.push_back(owned.back().get());
  }
  EXPECT_EQ(manager_->wait_for_events(64, events.data(), 0, 1, &signalled), qel::wait_signalled);
  signalled = events[0];
  EXPECT_EQ(manager_->wait_for_events(65, events.data(), 0, 0, &signalled), qel::wait_failed);
  EXPECT_EQ(signalled, events[0]);
  // One event without a platform event fails the whole wait.
  auto not_created = tree_.get<QELi_event>(qel::names::event);
  events[1] = not_created.get();
  // Event 0 is set and would satisfy a wait for any, yet the bad second entry still decides the
  // result.
  EXPECT_EQ(manager_->wait_for_events(2, events.data(), 0, 0, &signalled), qel::wait_failed);
}

TEST_F(ThreadManagerTest, WaitAllOnTwoObjectsOfOneNamedEventFails) {
  if (qel::test::under_wine()) {
    GTEST_SKIP() << "Windows refuses one object under two handles in a wait for all; Wine does not check it";
  }
  // Creating twice under one name opens the same platform event through two handles.
  auto first = event(true, true, "platform-test-twice");
  auto second = event(true, true, "platform-test-twice");
  QELi_event* events[] = {first.get(), second.get()};
  EXPECT_EQ(manager_->wait_for_events(2, events, 0, 1, nullptr), qel::wait_failed);
  EXPECT_EQ(manager_->wait_for_events(2, events, 0, 0, nullptr), qel::wait_signalled);
}

}  // namespace
