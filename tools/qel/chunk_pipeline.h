// Independent chunks worked on by several threads while one thread reads and
// writes them in order: a ring of slots, slot k % slots() for chunk k.
#ifndef QEL_TOOLS_QEL_CHUNK_PIPELINE_H
#define QEL_TOOLS_QEL_CHUNK_PIPELINE_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::cli {

class chunk_pipeline {
 public:
  /// work(slot) runs on one of `threads` workers for each submitted slot; a failure
  /// it throws is kept and rethrown by wait() of that slot.
  chunk_pipeline(unsigned threads, std::size_t slots, std::function<void(std::size_t)> work);
  /// Stops the workers after the slots they are working on (nothing else runs).
  ~chunk_pipeline();
  chunk_pipeline(const chunk_pipeline&) = delete;
  chunk_pipeline& operator=(const chunk_pipeline&) = delete;

  std::size_t slots() const { return state_.size(); }
  /// The slot is filled: a worker may take it.
  void submit(std::size_t slot);
  /// Returns when the slot's work is done (at once for a slot never submitted);
  /// rethrows what the work threw.
  void wait(std::size_t slot);

 private:
  enum class slot_state { idle, queued, running, done };
  void run();
  void stop() noexcept;

  std::function<void(std::size_t)> work_;
  std::mutex mutex_;
  std::condition_variable queued_, finished_;
  std::deque<std::size_t> queue_;
  std::vector<slot_state> state_;
  std::vector<std::exception_ptr> errors_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

/// Threads for chunk work: `requested`, or 0 for one per processor, at most 8.
unsigned worker_count(unsigned requested);

}  // namespace qel::cli

#endif
