// Platform services: a mutex, named events and a thread running the caller's own
// work object, all through the factory tree.
#include <atomic>
#include <cstdio>

#include "demo.h"
#include "qel/qel.hpp"

namespace {

// The caller's work object: counts until told to stop, then returns its count.
class Counter final : public QELi_runnable {
 public:
  explicit Counter(QELi_event* stop) : stop_(stop) {}
  int32_t add_ref() override { return refs_.fetch_add(1) + 1; }
  void release() override {
    if (refs_.fetch_sub(1) == 1) {
      delete this;
    }
  }
  uint32_t run(QELi_thread_manager* manager) override {
    while (manager->wait_for_event(stop_, 1) == qel::wait_timed_out) {
      ++count_;
    }
    return count_ > 0 ? 7 : 0;
  }

 private:
  ~Counter() = default;
  std::atomic<int32_t> refs_{1};
  QELi_event* stop_;
  uint32_t count_ = 0;
};

}  // namespace

void demo_platform(QELi_factory* root) {
  auto manager = qel::create<QELi_thread_manager>(root, qel::names::thread_manager);
  auto mutex = qel::create<QELi_mutex>(root, qel::names::mutex);
  auto stop = qel::create<QELi_event>(root, qel::names::event);
  auto same_stop = qel::create<QELi_event>(root, qel::names::event);
  if (!manager || !mutex || !stop || !same_stop) {
    std::printf("%-22s%s\n", "platform:", "not available");
    return;
  }

  mutex->lock(qel::infinite);
  mutex->lock(qel::infinite);
  const uint32_t first = mutex->unlock();
  const uint32_t second = mutex->unlock();
  const uint32_t third = mutex->unlock();
  std::printf("%-22s%u %u %u\n", "mutex unlocks:", first, second, third);

  // Two event objects, one name: one platform event.
  stop->create(1, 0, "demo-stop");
  same_stop->create(1, 0, "demo-stop");

  auto* work = new Counter(stop.get());
  auto thread = qel::ref<QELi_thread>::adopt(manager->create_thread(work, 0));
  work->release();  // the thread holds it
  thread->start();
  manager->sleep(10);
  const uint32_t suspended_from = thread->suspend();
  const uint32_t resumed_from = thread->resume();
  std::printf("%-22s%u then %u\n", "suspend/resume count:", suspended_from, resumed_from);
  std::printf("%-22s%u\n", "exit code (running):", thread->exit_code());
  same_stop->set();
  thread->wait(qel::infinite);
  std::printf("%-22s%u\n", "exit code:", thread->exit_code());

  QELi_event* events[] = {stop.get(), same_stop.get()};
  QELi_event* signalled = nullptr;
  const uint32_t any = manager->wait_for_events(2, events, 0, 0, &signalled);
  std::printf("%-22s%u, first event %s\n", "wait for any:", any, signalled == stop.get() ? "yes" : "no");
}
