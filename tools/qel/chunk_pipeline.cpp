#include "chunk_pipeline.h"

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <utility>

namespace qel::cli {

chunk_pipeline::chunk_pipeline(unsigned threads, std::size_t slots, std::function<void(std::size_t)> work)
    : work_(std::move(work)), state_(slots, slot_state::idle), errors_(slots) {
  workers_.reserve(threads);
  try {
    for (unsigned i = 0; i < threads; ++i) {
      workers_.emplace_back([this] { run(); });
    }
  } catch (...) {
    stop();
    throw;
  }
}

chunk_pipeline::~chunk_pipeline() { stop(); }

void chunk_pipeline::stop() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& t : workers_) {
    if (t.joinable()) {
      t.join();
    }
  }
  workers_.clear();
}

void chunk_pipeline::submit(std::size_t slot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_[slot] = slot_state::queued;
    errors_[slot] = nullptr;
    queue_.push_back(slot);
  }
  queued_.notify_one();
}

void chunk_pipeline::wait(std::size_t slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return state_[slot] == slot_state::idle || state_[slot] == slot_state::done; });
  state_[slot] = slot_state::idle;
  if (std::exception_ptr error = std::exchange(errors_[slot], nullptr)) {
    std::rethrow_exception(error);
  }
}

void chunk_pipeline::run() {
  for (;;) {
    std::size_t slot = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) {
        return;
      }
      slot = queue_.front();
      queue_.pop_front();
      state_[slot] = slot_state::running;
    }
    std::exception_ptr error;
    try {
      work_(slot);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_[slot] = error;
      state_[slot] = slot_state::done;
    }
    finished_.notify_all();
  }
}

unsigned worker_count(unsigned requested) {
  if (requested != 0) {
    return requested;
  }
  unsigned processors = std::thread::hardware_concurrency();
#ifdef __linux__
  // The processors this process may run on (taskset, cgroups), not all there are.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    processors = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
  return std::clamp(processors, 1u, 8u);
}

}  // namespace qel::cli
