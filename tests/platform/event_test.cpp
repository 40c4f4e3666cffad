// The event service: creation, named sharing, set and reset, waits through the
// thread manager.
#include <thread>

#include <gtest/gtest.h>

#include "os/primitives.h"
#include "os/test_seams.h"
#include "platform_fixture.h"
#include "qel/qel.h"

namespace {

using qel::test::message_of;
using qel::test::PlatformTest;

using EventTest = PlatformTest;

// Takes event objects from the service tree, creates the platform event behind them and observes
// its state through the thread manager's waits. An object has no platform event until create
// succeeds, and set or reset before that throws. Zero-timeout waits serve as probes, but on an
// auto-reset event a successful probe also consumes the signal, so the order of waits matters.
// Creation failures are injected through a global seam.
TEST_F(EventTest, SetAndResetNeedCreate) {
  auto e = tree_.get<QELi_event>(qel::names::event);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->handle(), nullptr);
  for (auto op : {&QELi_event::set, &QELi_event::reset}) {
    EXPECT_EQ(message_of<QEL_event_exception>([&] { (e.get()->*op)(); }, qel::error_event),
              "[0xCC000002] Event is NULL try calling create first");
  }
}

TEST_F(EventTest, AutoResetReleasesOneWaitManualResetStaysSet) {
  struct Case {
    bool manual;
    uint32_t second_wait;
  };
  // After one set, two waits give signalled then timed out for auto-reset, and signalled twice for
  // manual reset.
  for (const Case c : {Case{false, qel::wait_timed_out}, Case{true, qel::wait_signalled}}) {
    SCOPED_TRACE(c.manual ? "manual" : "auto");
    auto e = event(c.manual, false);
    EXPECT_EQ(manager_->wait_for_event(e.get(), 0), qel::wait_timed_out);
    EXPECT_NE(e->set(), 0u);
    EXPECT_EQ(manager_->wait_for_event(e.get(), qel::infinite), qel::wait_signalled);
    EXPECT_EQ(manager_->wait_for_event(e.get(), 0), c.second_wait);
    // Reset reports success even in the auto-reset case, where the wait has already cleared the
    // event.
    EXPECT_NE(e->reset(), 0u);
    EXPECT_EQ(manager_->wait_for_event(e.get(), 0), qel::wait_timed_out);
  }
}

TEST_F(EventTest, EventsWithOneNameShareOnePlatformEvent) {
  auto first = event(false, false, "platform-test-shared");
  auto second = event(true, true, "platform-test-shared");  // opens the first, flags ignored
  auto other = event(false, false, "platform-test-other");
  // Times out although second asked to start set: the state is that of the first event.
  EXPECT_EQ(manager_->wait_for_event(second.get(), 0), qel::wait_timed_out);
  EXPECT_NE(first->set(), 0u);
  EXPECT_EQ(manager_->wait_for_event(other.get(), 0), qel::wait_timed_out);
  EXPECT_EQ(manager_->wait_for_event(second.get(), 0), qel::wait_signalled);
  EXPECT_EQ(manager_->wait_for_event(first.get(), 0), qel::wait_timed_out);  // auto-reset, consumed
  // A set from another thread reaches a waiter on the other object.
  std::thread setter([&] {
    // Gives the main thread time to block first; if it is late, the event stays set until its
    // wait, so the result is the same.
    manager_->sleep(10);
    second->set();
  });
  EXPECT_EQ(manager_->wait_for_event(first.get(), 5000), qel::wait_signalled);
  setter.join();
}

// Whether an event is gone is seen through its name: a handle value, once closed,
// may be given to the next new object (Windows reuses them).
bool name_is_free(const char* name) {
  qel::os::handle probe = qel::os::create_event(true, false, name);
  // A handle alone proves nothing, as creating under a name in use opens the existing event;
  // last_error tells the two apart and is read before the close can change it.
  const bool fresh = probe != nullptr && qel::os::last_error() == qel::os::error_success;
  // Also keeps the probe itself from holding the name.
  qel::os::close_handle(probe);
  return fresh;
}

TEST_F(EventTest, CreateTwiceLeavesOnlyTheSecondPlatformEvent) {
  auto e = tree_.get<QELi_event>(qel::names::event);
  ASSERT_NE(e->create(1, 1, "platform-test-recreated"), nullptr);
  // Created unset where the first was set, so the timeout at the end shows that waits reach the
  // new event.
  QEL_os_handle second = e->create(1, 0, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(e->handle(), second);
  EXPECT_TRUE(name_is_free("platform-test-recreated"));  // the first went with its handle
  EXPECT_EQ(manager_->wait_for_event(e.get(), 0), qel::wait_timed_out);
}

TEST_F(EventTest, CreationFailuresNameTheirCauseAndLeaveNoEvent) {
  struct Case {
    uint32_t os_error;
    const char* message;
  };
  // Static, so that the lambda below can read it without a capture while the loop changes it.
  static uint32_t failing_with = 0;
  qel::seams::os_creation_fails = [](qel::seams::os_object kind) {
    return kind == qel::seams::os_object::event ? failing_with : qel::os::error_success;
  };
  for (const Case c :
       {Case{qel::os::error_already_exists, "[0xCC000002] An event with this name already exists"},
        Case{qel::os::error_not_enough_memory, "[0xCC000002] Failed to create event"}}) {
    auto e = tree_.get<QELi_event>(qel::names::event);
    failing_with = 0;
    // An event must exist first, to show that a failed create leaves a null handle and not the old
    // one.
    ASSERT_NE(e->create(1, 1, "platform-test-failing"), nullptr);
    failing_with = c.os_error;
    EXPECT_EQ(
        message_of<QEL_event_exception>([&] { e->create(1, 1, "platform-test-failing"); }, qel::error_event),
        c.message);
    EXPECT_EQ(e->handle(), nullptr);
    // name_is_free creates an event too, so the injected failure has to be off before it runs.
    failing_with = 0;
    EXPECT_TRUE(name_is_free("platform-test-failing"));  // the old event was closed first
  }
  // The seam outlives this test and would go on deciding creations in later ones.
  qel::seams::os_creation_fails = nullptr;
}

}  // namespace
