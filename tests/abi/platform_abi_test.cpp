// Mutexes, events and threads as seen from a caller that loaded the library at run
// time: the work object is the caller's own class, with its own reference count.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "library.h"

namespace {

// What a caller writes: a QELi_runnable that deletes itself on its last release.
class CallerRunnable final : public QELi_runnable {
 public:
  CallerRunnable(QELi_event* go, QELi_event* done, QELi_mutex* mutex, std::atomic<bool>* destroyed)
      : go_(go), done_(done), mutex_(mutex), destroyed_(destroyed) {}
  int32_t add_ref() override { return refs_.fetch_add(1) + 1; }
  void release() override {
    if (refs_.fetch_sub(1) == 1) {
      delete this;
    }
  }
  uint32_t run(QELi_thread_manager* manager) override {
    if (manager->wait_for_event(go_, qel::infinite) != qel::wait_signalled) {
      return 1;
    }
    // The caller's thread holds the mutex: a lock here cannot succeed.
    if (qel_abi::catches_library_exceptions) {
      try {
        mutex_->lock(0);
        return 2;
      } catch (const QEL_exception& e) {
        lock_code = e.code();
      }
    }
    done_->set();
    return 42;
  }
  int32_t count() const { return refs_.load(); }
  uint32_t lock_code = 0;

 private:
  ~CallerRunnable() { destroyed_->store(true); }
  std::atomic<int32_t> refs_{1};
  QELi_event* go_;
  QELi_event* done_;
  QELi_mutex* mutex_;
  std::atomic<bool>* destroyed_;
};

TEST(AbiPlatform, ACallersWorkObjectRunsOnALibraryThread) {
  qel_abi::Tree tree;
  auto manager = tree.get<QELi_thread_manager>(qel::names::thread_manager);
  auto go = tree.get<QELi_event>(qel::names::event);
  auto done = tree.get<QELi_event>(qel::names::event);
  auto mutex = tree.get<QELi_mutex>(qel::names::mutex);
  ASSERT_TRUE(manager && go && done && mutex);
  ASSERT_NE(go->create(1, 0, nullptr), nullptr);
  ASSERT_NE(done->create(0, 0, "abi-platform-done"), nullptr);
  ASSERT_EQ(mutex->lock(qel::infinite), 0u);

  std::atomic<bool> destroyed{false};
  auto* work = new CallerRunnable(go.get(), done.get(), mutex.get(), &destroyed);
  auto thread = qel::ref<QELi_thread>::adopt(manager->create_thread(work, 0));
  ASSERT_TRUE(thread);
  EXPECT_EQ(work->count(), 2);
  if (qel_abi::catches_library_exceptions) {
    try {
      thread->exit_code();
      FAIL() << "no exception";
    } catch (const QEL_thread_exception& e) {
      EXPECT_EQ(e.code(), qel::error_thread);
      EXPECT_STREQ(e.what(), "[0xCC000000] Invalid thread handle");
    }
  }

  thread->start();
  EXPECT_EQ(thread->is_running(), 1);
  EXPECT_EQ(thread->exit_code(), qel::still_active);
  EXPECT_EQ(thread->suspend(), 0u);
  EXPECT_EQ(thread->resume(), 1u);
  go->set();
  QELi_event* events[] = {go.get(), done.get()};
  QELi_event* signalled = nullptr;
  // Both set once the work object has finished; done is auto-reset and taken here.
  EXPECT_EQ(manager->wait_for_events(2, events, 5000, 1, &signalled), qel::wait_signalled);
  EXPECT_EQ(signalled, nullptr);
  thread->wait(qel::infinite);
  EXPECT_EQ(thread->exit_code(), 42u);
  EXPECT_EQ(thread->is_running(), 0);
  EXPECT_EQ(work->lock_code, qel_abi::catches_library_exceptions ? qel::error_mutex : 0u);
  EXPECT_NE(mutex->unlock(), 0u);

  QELi_runnable* same = thread->runnable();
  EXPECT_EQ(same, work);
  same->release();
  thread.reset();
  EXPECT_EQ(work->count(), 1);
  work->release();
  EXPECT_TRUE(destroyed.load());
}

TEST(AbiPlatform, ReleasedRunningThreadFinishesItsWork) {
  qel_abi::Tree tree;
  auto manager = tree.get<QELi_thread_manager>(qel::names::thread_manager);
  auto go = tree.get<QELi_event>(qel::names::event);
  auto done = tree.get<QELi_event>(qel::names::event);
  auto mutex = tree.get<QELi_mutex>(qel::names::mutex);
  ASSERT_TRUE(manager && go && done && mutex);
  go->create(1, 0, nullptr);
  done->create(1, 0, nullptr);
  std::thread holder([&] { mutex->lock(qel::infinite); });  // ends holding it: abandoned
  holder.join();

  std::atomic<bool> destroyed{false};
  auto* work = new CallerRunnable(go.get(), done.get(), mutex.get(), &destroyed);
  QELi_thread* thread = manager->create_thread(work, 0);
  work->release();  // the thread holds the work object now
  thread->start();
  thread->release();  // and the running thread holds the thread object
  go->set();
  EXPECT_EQ(manager->wait_for_event(done.get(), 5000), qel::wait_signalled);
  for (int i = 0; i < 5000 && !destroyed.load(); ++i) {
    manager->sleep(1);
  }
  EXPECT_TRUE(destroyed.load());
}

}  // namespace
