// A one-line progress bar on the standard error stream: share done, throughput and
// time left, redrawn at most ten times a second.
#ifndef QEL_TOOLS_QEL_PROGRESS_H
#define QEL_TOOLS_QEL_PROGRESS_H

#include <chrono>
#include <cstdint>

namespace qel::cli {

class progress_bar {
 public:
  /// Draws nothing unless enabled.
  progress_bar(bool enabled, uint64_t total_bytes);
  void update(uint64_t done_bytes);
  /// Draws the final state and ends the line.
  void finish();
  /// Ends the line where the bar stands (a run that stops early).
  void abandon();

 private:
  void draw(uint64_t done, bool last);
  bool enabled_;
  uint64_t total_;
  std::chrono::steady_clock::time_point start_, last_draw_;
  bool drawn_ = false;
};

}  // namespace qel::cli

#endif
