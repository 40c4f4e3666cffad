// The reference count embedded in every implementation class.
#ifndef QEL_CORE_INSTANCE_IMPL_H
#define QEL_CORE_INSTANCE_IMPL_H

#include <atomic>
#include <cassert>
#include <cstdint>

/// Atomic count, 1 at construction. Increments are relaxed; decrements are
/// acquire-release, so the thread whose decrement reaches zero sees every write made
/// through the other references before it deletes the object. (An acquire-release
/// decrement rather than a release decrement plus fence: ThreadSanitizer models it.)
class QEL_instance_impl {
 public:
  QEL_instance_impl() noexcept = default;
  QEL_instance_impl(const QEL_instance_impl&) = delete;
  QEL_instance_impl& operator=(const QEL_instance_impl&) = delete;
  virtual ~QEL_instance_impl() = default;

  /// Returns the count after the increment.
  virtual int32_t add_ref() noexcept { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  /// True for the one caller whose decrement brought the count to 0.
  virtual bool release() noexcept {
    const int32_t before = count_.fetch_sub(1, std::memory_order_acq_rel);
    assert(before > 0 && "release of an object whose count is already 0");
    return before == 1;
  }
  /// Plain read; may be stale.
  virtual int32_t ref_count() const noexcept { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> count_{1};
};

#endif
