/*
 * Keeps the process-wide hooks behind step_fails and tamper_output, and two scoped helpers that
 * install themselves as the fail hook. Both helpers use the same slot, and their destructors empty
 * it instead of restoring an earlier hook, so their lifetimes must not overlap.
 */
#include "toolkit/fault_seam.h"

#if defined(QEL_TEST_SEAMS)
#include <cstring>

namespace qel::toolkit::seams {
namespace {

std::atomic<fail_hook> g_fail_hook{nullptr};
std::atomic<void*> g_fail_context{nullptr};
std::atomic<tamper_hook> g_tamper_hook{nullptr};
std::atomic<void*> g_tamper_context{nullptr};

}  // namespace

void set_fail_hook(fail_hook hook, void* context) noexcept {
  // The hook is null while the context changes, so a step that starts in between finds no hook
  // instead of the new context with the old hook.
  g_fail_hook.store(nullptr);
  g_fail_context.store(context);
  g_fail_hook.store(hook);
}

void set_tamper_hook(tamper_hook hook, void* context) noexcept {
  g_tamper_hook.store(nullptr);
  g_tamper_context.store(context);
  g_tamper_hook.store(hook);
}

bool call_fail_hook(const char* step) noexcept {
  fail_hook hook = g_fail_hook.load();
  return hook != nullptr && hook(g_fail_context.load(), step);
}

void call_tamper_hook(const char* step, unsigned char* out, std::size_t n) noexcept {
  tamper_hook hook = g_tamper_hook.load();
  if (hook != nullptr) {
    hook(g_tamper_context.load(), step, out, n);
  }
}

scoped_step_failure::scoped_step_failure(std::string step, unsigned nth) : step_(std::move(step)), nth_(nth) {
  set_fail_hook(&scoped_step_failure::hook, this);
}

scoped_step_failure::~scoped_step_failure() { set_fail_hook(nullptr, nullptr); }

bool scoped_step_failure::hook(void* context, const char* step) {
  auto* self = static_cast<scoped_step_failure*>(context);
  if (std::strcmp(step, self->step_.c_str()) != 0) {
    return false;
  }
  // fetch_add returns the old count, hence the + 1. With nth_ = 2 the first passing sees 1 and
  // goes on, the second sees 2 and fails, the third sees 3 and goes on.
  const unsigned seen = self->seen_.fetch_add(1) + 1;
  if (self->nth_ == 0 || seen == self->nth_) {
    self->fired_.store(true);
    return true;
  }
  return false;
}

scoped_step_trace::scoped_step_trace() { set_fail_hook(&scoped_step_trace::hook, this); }

scoped_step_trace::~scoped_step_trace() { set_fail_hook(nullptr, nullptr); }

std::vector<std::string> scoped_step_trace::steps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_;
}

bool scoped_step_trace::hook(void* context, const char* step) {
  auto* self = static_cast<scoped_step_trace*>(context);
  // call_fail_hook is noexcept, so an exception that left this hook would end the process.
  try {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->steps_.emplace_back(step);
  } catch (...) {
    // A trace that misses a step under memory exhaustion is still a valid trace.
  }
  return false;
}

}  // namespace qel::toolkit::seams
#endif
