// A factory's cached object, created on first request without a lock.
#ifndef QEL_CORE_INSTANCE_CACHE_H
#define QEL_CORE_INSTANCE_CACHE_H

#include <atomic>

/// Holds one reference to the cached T. Concurrent first requests may each build a
/// candidate; one wins the compare-and-swap, the others release theirs, and every
/// requester receives the winner. A failed creation leaves the cache empty, so the
/// next request tries again.
template <class T>
class QEL_instance_cache {
 public:
  QEL_instance_cache() = default;
  QEL_instance_cache(const QEL_instance_cache&) = delete;
  QEL_instance_cache& operator=(const QEL_instance_cache&) = delete;
  ~QEL_instance_cache() { clear(); }

  /// The cached object with a new reference for the caller, created by make() (which
  /// returns a new object with count 1, or null) when the cache is empty.
  template <class Make>
  T* acquire(Make&& make) {
    T* current = held_.load(std::memory_order_acquire);
    if (current == nullptr) {
      T* candidate = make();
      if (candidate == nullptr) {
        return nullptr;
      }
      if (held_.compare_exchange_strong(current, candidate, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
        current = candidate;
      } else {
        candidate->release();
      }
    }
    current->add_ref();
    return current;
  }

  /// Drops the cache's reference.
  void clear() noexcept {
    if (T* p = held_.exchange(nullptr, std::memory_order_acq_rel)) {
      p->release();
    }
  }

  T* peek() const noexcept { return held_.load(std::memory_order_acquire); }

 private:
  std::atomic<T*> held_{nullptr};
};

#endif
