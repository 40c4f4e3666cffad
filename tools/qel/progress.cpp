/*
 * Redraws a single stderr line in place, with a carriage return at the front and padded fields so
 * that new text covers old. Updates are throttled by the time of the last draw, while finishing
 * draws regardless; both ways of ending add the newline that the redraws leave out.
 */
#include "progress.h"

#include <cstdio>
#include <string>

namespace qel::cli {

progress_bar::progress_bar(bool enabled, uint64_t total_bytes)
    : enabled_(enabled), total_(total_bytes), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

void progress_bar::update(uint64_t done_bytes) {
  if (!enabled_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // The first update draws at once, since drawn_ is still false.
  if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) {
    return;
  }
  last_draw_ = now;
  draw(done_bytes, false);
}

void progress_bar::finish() {
  if (!enabled_) {
    return;
  }
  draw(total_, true);
  std::fputc('\n', stderr);
}

void progress_bar::abandon() {
  if (enabled_ && drawn_) {
    std::fputc('\n', stderr);
  }
}

void progress_bar::draw(uint64_t done, bool last) {
  drawn_ = true;
  constexpr int width = 30;
  // A total of zero counts as complete, which avoids dividing zero by zero.
  const double share = total_ == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  std::string bar(static_cast<std::size_t>(share * width), '#');
  bar.resize(width, ' ');
  char left[32] = "";
  if (!last && rate > 0) {
    // Needs done <= total_, as the subtraction is unsigned. With 150 MiB left at 2 MiB/s this
    // gives 75, shown as "1:15 left".
    const auto remaining = static_cast<long long>(static_cast<double>(total_ - done) / rate + 0.5);
    std::snprintf(left, sizeof left, "%lld:%02lld left", remaining / 60, remaining % 60);
  } else {
    std::snprintf(left, sizeof left, "%.1f s", seconds);
  }
  std::fprintf(stderr, "\r[%s] %3d%%  %8.1f MiB/s  %-14s", bar.c_str(), static_cast<int>(share * 100 + 0.5),
               rate / (1024.0 * 1024.0), left);
  std::fflush(stderr);
}

}  // namespace qel::cli
