// Threads running a caller's work object.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "os/primitives.h"
#include "os/test_seams.h"
#include "platform/win32_thread.h"
#include "platform_fixture.h"
#include "qel/qel.h"

namespace {

using qel::test::LambdaRunnable;
using qel::test::message_of;
using qel::test::PlatformTest;

using ThreadTest = PlatformTest;

// Fixes the exception type and code for this file's checks, so that callers compare only the
// message text.
template <class F>
std::string thread_error(F&& f) {
  return message_of<QEL_thread_exception>(std::forward<F>(f), qel::error_thread);
}

TEST_F(ThreadTest, CreateThreadWithoutAWorkObjectThrowsAndHoldsNothing) {
  // add_ref returns the count after adding, so one less is the count before this probe. The
  // release undoes the probe itself, and the same pair after the throw shows that no reference
  // leaked.
  const int32_t before = manager_->add_ref() - 1;
  manager_->release();
  EXPECT_EQ(message_of<QEL_invalid_parameter_exception>([&] { manager_->create_thread(nullptr, 0); },
                                                        qel::error_invalid_parameter),
            "[0xCC000003] thread_manager/runnable");
  EXPECT_EQ(manager_->add_ref() - 1, before);
  manager_->release();
}

// The fixture's thread() only creates the object. Until start there is no platform thread, so the
// operations that need a handle throw even with a timeout of 0, while is_running simply answers 0.
TEST_F(ThreadTest, OperationsBeforeStartNeedAHandle) {
  auto t = thread([](QELi_thread_manager*) { return 0u; });
  EXPECT_EQ(t->is_running(), 0);
  EXPECT_EQ(thread_error([&] { t->suspend(); }), "[0xCC000000] Handle is invalid");
  EXPECT_EQ(thread_error([&] { t->resume(); }), "[0xCC000000] Handle is invalid");
  EXPECT_EQ(thread_error([&] { t->wait(0); }), "[0xCC000000] Handle is invalid");
  EXPECT_EQ(thread_error([&] { t->exit_code(); }), "[0xCC000000] Invalid thread handle");
}

TEST_F(ThreadTest, RunsOnceWithItsManagerAndReportsItsExitCode) {
  // Holds the work object inside run until this test sets it, so the checks made while running do
  // not depend on timing.
  auto go = event(true, false);
  std::atomic<int> runs{0};
  QELi_thread_manager* seen_manager = nullptr;
  auto t = thread([&](QELi_thread_manager* m) {
    seen_manager = m;
    runs.fetch_add(1);
    m->wait_for_event(go.get(), qel::infinite);
    return 7u;
  });
  t->start();
  t->start();  // running: nothing happens
  EXPECT_EQ(t->is_running(), 1);
  EXPECT_EQ(t->exit_code(), qel::still_active);
  // Running out of time is an exception here, not a return value as with the manager's waits.
  EXPECT_EQ(thread_error([&] { t->wait(0); }), "[0xCC000000] Failed to wait for thread");
  go->set();
  // The thread has ended once this returns, so seen_manager, a plain pointer written by the other
  // thread, can be read.
  t->wait(qel::infinite);
  EXPECT_EQ(t->exit_code(), 7u);
  EXPECT_EQ(t->is_running(), 0);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(seen_manager, manager_.get());
  t->wait(0);  // an ended thread stays signalled
}

TEST_F(ThreadTest, StartAfterTheWorkObjectReturnedRunsNothing) {
  std::atomic<int> runs{0};
  // fetch_add returns the old value, so the first run gives 5 and a second would give 6. A
  // repeated run would show in the exit code as well as in the counter.
  auto t = thread([&](QELi_thread_manager*) { return static_cast<uint32_t>(runs.fetch_add(1) + 5); });
  t->start();
  t->wait(5000);
  // The refused start carries the resume message, and the first run's exit code stays readable
  // afterwards.
  EXPECT_EQ(thread_error([&] { t->start(); }), "[0xCC000000] Failed to resume thread");
  EXPECT_EQ(t->is_running(), 0);
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(t->exit_code(), 5u);
  EXPECT_EQ(thread_error([&] { t->suspend(); }), "[0xCC000000] Failed to suspend thread");
  EXPECT_EQ(thread_error([&] { t->resume(); }), "[0xCC000000] Failed to resume thread");
}

TEST_F(ThreadTest, SuspendedThreadMakesNoProgressAndCountsNest) {
  std::atomic<uint64_t> progress{0};
  std::atomic<bool> stop{false};
  auto t = thread([&](QELi_thread_manager* m) {
    while (!stop.load()) {
      progress.fetch_add(1);
      m->sleep(1);
    }
    return 3u;
  });
  t->start();
  // Waits until the body is looping, so that the suspension hits work in progress and not a thread
  // still starting up.
  while (progress.load() < 3) {
    manager_->sleep(1);
  }
  // suspend and resume both return the count from before the call. Two suspensions give 0 and 1,
  // leaving a count of 2; the first resume returns 2 and leaves 1, so the thread stays stopped
  // until the second.
  EXPECT_EQ(t->suspend(), 0u);
  EXPECT_EQ(t->suspend(), 1u);
  const uint64_t stopped_at = progress.load();
  manager_->sleep(50);
  EXPECT_EQ(progress.load(), stopped_at);
  EXPECT_EQ(t->resume(), 2u);
  manager_->sleep(20);
  EXPECT_EQ(progress.load(), stopped_at);
  // is_running tells whether run has yet to return; a suspended thread still counts as running.
  EXPECT_EQ(t->is_running(), 1);
  EXPECT_EQ(t->resume(), 1u);
  while (progress.load() < stopped_at + 3) {
    manager_->sleep(1);
  }
  // Resuming a thread that is not suspended returns 0 and is no error.
  EXPECT_EQ(t->resume(), 0u);
  stop = true;
  t->wait(5000);
  EXPECT_EQ(t->exit_code(), 3u);
}

// What escapes the work object is reported on the standard error stream; the
// thread ends with exit code 0.
TEST_F(ThreadTest, ExceptionsFromRunAreReportedOnStandardError) {
  struct Case {
    void (*thrower)();
    const char* line;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "Thread died unexpectedly with exception: boom\n"},
      {[] { throw 42; }, "Thread died unexpectedly\n"},
  };
  for (const Case& c : cases) {
    auto t = thread([&](QELi_thread_manager*) -> uint32_t {
      c.thrower();
      return 9;
    });
    // Capture starts before the thread does, and is read only after the wait, so the whole report
    // falls inside it.
    testing::internal::CaptureStderr();
    t->start();
    t->wait(5000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    // The body's 9 is never reached.
    EXPECT_EQ(t->exit_code(), 0u);
    EXPECT_EQ(t->is_running(), 0);
  }
}

// The running flag is down before the report is written: what() of the escaping
// exception, called for the report, already sees is_running() 0.
TEST_F(ThreadTest, RunningFlagDropsBeforeTheReport) {
  struct Reporting : std::exception {
    // Points at the test's variable, not at the thread, because the body is built before the
    // thread object exists.
    QELi_thread* const* thread;
    std::atomic<int>* seen;
    Reporting(QELi_thread* const* t, std::atomic<int>* s) : thread(t), seen(s) {}
    const char* what() const noexcept override {
      seen->store((*thread)->is_running());
      return "late";
    }
  };
  // The value -1 would mean that what() was never called, which 0 alone could not tell apart from
  // a lowered flag.
  std::atomic<int> seen{-1};
  QELi_thread* self = nullptr;
  auto t = thread([&](QELi_thread_manager*) -> uint32_t { throw Reporting(&self, &seen); });
  // Must be filled in before start, since what() follows it on the new thread.
  self = t.get();
  testing::internal::CaptureStderr();
  t->start();
  t->wait(5000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Thread died unexpectedly with exception: late\n");
  EXPECT_EQ(seen.load(), 0);
}

TEST_F(ThreadTest, RunnableComesBackWithANewReference) {
  QEL_interface_ptr<QELi_runnable> work(new LambdaRunnable([](QELi_thread_manager*) { return 0u; }));
  // ref_count belongs to the concrete class, not to the interface.
  auto* counted = static_cast<LambdaRunnable*>(work.get());
  QEL_interface_ptr<QELi_thread> t(manager_->create_thread(work.get(), 0));
  // One reference is held by work and one by the thread. runnable() adds a third, owned by again;
  // dropping again and the thread leaves only that of work.
  EXPECT_EQ(counted->ref_count(), 2);
  QEL_interface_ptr<QELi_runnable> again(t->runnable());
  EXPECT_EQ(again.get(), work.get());
  EXPECT_EQ(counted->ref_count(), 3);
  again.reset();
  t.reset();
  EXPECT_EQ(counted->ref_count(), 1);
}

// The owner lets go of a running thread: the thread object (and with it the work
// object and the manager) lives on until run has returned.
TEST_F(ThreadTest, ReleasingARunningThreadIsSafe) {
  auto go = event(true, false);
  auto finished = event(true, false);
  // The body uses go, and the destructor uses this counter, through references to this frame. Both
  // must outlive the thread, which the polling loop below waits for.
  std::atomic<int> destroyed{0};
  auto t = thread(
      [&](QELi_thread_manager* m) {
        m->wait_for_event(go.get(), qel::infinite);
        m->sleep(5);
        return 1u;
      },
      &destroyed);
  t->start();
  t.reset();
  EXPECT_EQ(destroyed.load(), 0);
  go->set();
  // With the owner's reference gone there is no thread object left to wait on, so the test polls
  // for the work object's destruction, for at most 5000 short sleeps.
  for (int i = 0; i < 5000 && destroyed.load() == 0; ++i) {
    manager_->sleep(1);
  }
  EXPECT_EQ(destroyed.load(), 1);
}

TEST_F(ThreadTest, RunsWithARequestedStackSize) {
  auto t = thread(
      [](QELi_thread_manager*) {
        // volatile keeps the compiler from dropping the array, so the body really uses a 64 KiB
        // frame, which fits in the 512 KiB asked for.
        volatile char frame[64 * 1024] = {};
        frame[0] = 4;
        return static_cast<uint32_t>(frame[0]);
      },
      nullptr, 512 * 1024);
  t->start();
  t->wait(5000);
  EXPECT_EQ(t->exit_code(), 4u);
}

TEST_F(ThreadTest, CreationFailureIsReportedAndLeavesTheObjectAsBefore) {
  std::atomic<int> runs{0};
  auto t = thread([&](QELi_thread_manager*) { return static_cast<uint32_t>(runs.fetch_add(1)); });
  auto* object = static_cast<QEL_win32_thread*>(t.get());
  // Refuses threads only; other platform objects are still created normally.
  qel::seams::os_creation_fails = [](qel::seams::os_object kind) {
    return kind == qel::seams::os_object::thread ? qel::os::error_not_enough_memory : qel::os::error_success;
  };
  EXPECT_EQ(thread_error([&] { t->start(); }), "[0xCC000000] Failed to create thread");
  // The hook is global, so it is cleared before the second start below and before later tests can
  // meet it.
  qel::seams::os_creation_fails = nullptr;
  EXPECT_EQ(t->is_running(), 0);
  // A reference taken for the new thread must be given back when creation fails, or the object
  // could never be destroyed.
  EXPECT_EQ(object->ref_count(), 1);
  EXPECT_EQ(thread_error([&] { t->exit_code(); }), "[0xCC000000] Invalid thread handle");
  t->start();  // a later start can still succeed
  t->wait(5000);
  EXPECT_EQ(runs.load(), 1);
}

// 32 threads suspend and resume threads that are just ending, for a fixed time:
// each suspension either fails with "Failed to suspend thread" or has stopped the
// thread, so that its resume succeeds.
TEST_F(ThreadTest, SuspendingThreadsAsTheyEndFailsCleanlyOrStopsThem) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  std::atomic<int> failed_resumes{0};
  std::atomic<int> other_failures{0};
  std::atomic<int> stopped{0};
  std::vector<std::thread> suspenders;
  for (int s = 0; s < 32; ++s) {
    suspenders.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until) {
        // Each round needs a new thread whose body returns at once, so that suspensions land close
        // to its end.
        auto t = thread([](QELi_thread_manager*) { return 0u; });
        t->start();
        for (;;) {
          try {
            t->suspend();
          } catch (const QEL_thread_exception& e) {
            // Only this message means that the thread had ended; another one is counted as a
            // failure of its own.
            if (std::string(e.what()) != "[0xCC000000] Failed to suspend thread") {
              other_failures.fetch_add(1);
            }
            break;  // the thread has ended
          }
          try {
            t->resume();
            stopped.fetch_add(1);
          } catch (const QEL_thread_exception&) {
            failed_resumes.fetch_add(1);
            break;
          }
        }
        // Each successful suspension was followed by a resume, so normally nothing holds the
        // thread back and the wait without limit can finish.
        t->wait(qel::infinite);
      }
    });
  }
  for (auto& s : suspenders) {
    s.join();
  }
  EXPECT_EQ(failed_resumes.load(), 0);
  EXPECT_EQ(other_failures.load(), 0);
  // Recorded, not checked, because how many suspensions succeed depends on timing.
  RecordProperty("stopped", stopped.load());
}

}  // namespace
