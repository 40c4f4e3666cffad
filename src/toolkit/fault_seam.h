// The toolkit's fault seam: tests make any named step of the layer fail, or alter the
// output of a step, to drive the failure paths of the layers above.
//
// Every toolkit operation begins with `if (step_fails("<object>.<operation>"))` and
// then returns status::injected_failure; operations that produce cipher output pass
// it through tamper_output before returning. Step names are "<object>.<operation>",
// for example "library_context.create", "cipher.encrypt", "digest.update". A new
// object kind names its steps the same way.
//
// The hooks exist only in the internal library that the tests link (QEL_TEST_SEAMS):
// in the shipped library step_fails is a constant false and tamper_output does
// nothing.
#ifndef QEL_TOOLKIT_FAULT_SEAM_H
#define QEL_TOOLKIT_FAULT_SEAM_H

#include <cstddef>

#if defined(QEL_TEST_SEAMS)
#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#endif

namespace qel::toolkit {

#if defined(QEL_TEST_SEAMS)
namespace seams {

/// Answers true to make the step fail. Called from any thread; must not throw.
using fail_hook = bool (*)(void* context, const char* step);
/// May change the n output bytes of a successful step. Must not throw.
using tamper_hook = void (*)(void* context, const char* step, unsigned char* out, std::size_t n);

/// Installs (or with null removes) the process-wide hooks. Not synchronised with
/// steps running at the same moment: install before, remove after.
void set_fail_hook(fail_hook hook, void* context) noexcept;
void set_tamper_hook(tamper_hook hook, void* context) noexcept;

bool call_fail_hook(const char* step) noexcept;
void call_tamper_hook(const char* step, unsigned char* out, std::size_t n) noexcept;

/// Makes the nth passing (1-based) of `step` fail, once; nth = 0 makes every passing
/// fail. Removes its hook when destroyed. One fault hook at a time.
class scoped_step_failure {
 public:
  explicit scoped_step_failure(std::string step, unsigned nth = 1);
  scoped_step_failure(const scoped_step_failure&) = delete;
  scoped_step_failure& operator=(const scoped_step_failure&) = delete;
  ~scoped_step_failure();
  /// True once the failure has been injected.
  bool fired() const noexcept { return fired_.load(); }

 private:
  static bool hook(void* context, const char* step);
  std::string step_;
  unsigned nth_;
  std::atomic<unsigned> seen_{0};
  std::atomic<bool> fired_{false};
};

/// Records the name of every step passed while it lives (it installs a fail hook that
/// answers false), so a test can replay a call failing each step in turn.
class scoped_step_trace {
 public:
  scoped_step_trace();
  scoped_step_trace(const scoped_step_trace&) = delete;
  scoped_step_trace& operator=(const scoped_step_trace&) = delete;
  ~scoped_step_trace();
  std::vector<std::string> steps() const;

 private:
  static bool hook(void* context, const char* step);
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

}  // namespace seams
#endif

/// True when a test has asked the step to fail; always false in the shipped library.
inline bool step_fails([[maybe_unused]] const char* step) noexcept {
#if defined(QEL_TEST_SEAMS)
  return seams::call_fail_hook(step);
#else
  return false;
#endif
}

/// Lets a test alter a step's output; does nothing in the shipped library.
inline void tamper_output([[maybe_unused]] const char* step, [[maybe_unused]] unsigned char* out,
                          [[maybe_unused]] std::size_t n) noexcept {
#if defined(QEL_TEST_SEAMS)
  seams::call_tamper_hook(step, out, n);
#endif
}

}  // namespace qel::toolkit

#endif
