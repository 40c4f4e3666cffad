// Test support for the platform services: a tree, its thread manager, events, and a
// work object running a lambda.
#ifndef QEL_TESTS_PLATFORM_FIXTURE_H
#define QEL_TESTS_PLATFORM_FIXTURE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/qel.h"
#include "support/factory_tree.h"

namespace qel::test {

/// A caller's work object; counts its destruction when given a counter.
class LambdaRunnable final : public QEL_object<LambdaRunnable, QELi_runnable> {
 public:
  explicit LambdaRunnable(std::function<uint32_t(QELi_thread_manager*)> body,
                          std::atomic<int>* destroyed = nullptr)
      : body_(std::move(body)), destroyed_(destroyed) {}
  uint32_t run(QELi_thread_manager* manager) override { return body_(manager); }
  ~LambdaRunnable() override {
    if (destroyed_ != nullptr) {
      destroyed_->fetch_add(1);
    }
  }

 private:
  std::function<uint32_t(QELi_thread_manager*)> body_;
  std::atomic<int>* destroyed_;
};

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = tree_.get<QELi_thread_manager>(names::thread_manager);
    ASSERT_TRUE(manager_);
  }

  QEL_interface_ptr<QELi_event> event(bool manual, bool initially_set, const char* name = nullptr) {
    auto e = tree_.get<QELi_event>(names::event);
    EXPECT_TRUE(e);
    if (e) {
      EXPECT_NE(e->create(manual ? 1 : 0, initially_set ? 1 : 0, name), nullptr);
    }
    return e;
  }
  QEL_interface_ptr<QELi_mutex> mutex() { return tree_.get<QELi_mutex>(names::mutex); }

  /// A thread (not started) running body; the work object is released here, the
  /// thread keeps it.
  QEL_interface_ptr<QELi_thread> thread(std::function<uint32_t(QELi_thread_manager*)> body,
                                        std::atomic<int>* destroyed = nullptr, uint32_t stack_size = 0) {
    QEL_interface_ptr<QELi_runnable> work(new LambdaRunnable(std::move(body), destroyed));
    return QEL_interface_ptr<QELi_thread>(manager_->create_thread(work.get(), stack_size));
  }

  FactoryTree tree_;
  QEL_interface_ptr<QELi_thread_manager> manager_;
};

/// Runs f and returns the message of the QEL_exception it throws, checking its code.
template <class Exception, class F>
std::string message_of(F&& f, uint32_t code) {
  try {
    f();
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), code);
    return e.what();
  } catch (...) {
    ADD_FAILURE() << "another exception";
    return "";
  }
  ADD_FAILURE() << "no exception";
  return "";
}

}  // namespace qel::test

#endif
