// What every fuzz target shares: a reader that turns the fuzzer's bytes into
// arguments, the failure report, and one factory tree per process.
//
// Each target defines LLVMFuzzerTestOneInput. Built with -fsanitize=fuzzer it runs
// under libFuzzer; built with replay_main.cpp it replays a corpus as a plain test.
#ifndef QEL_TESTS_FUZZ_FUZZ_SUPPORT_H
#define QEL_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/interface_ptr.h"
#include "qel/exception.h"
#include "qel/qel.h"

/// The entry point that libFuzzer (or replay_main.cpp) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace qel::fuzz {

using bytes = std::vector<uint8_t>;

/// Reads the fuzzer's input front to back; past its end every read answers zeros,
/// so any input is a complete argument list.
class input {
 public:
  input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  std::size_t left() const { return size_ - at_; }
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  bool flag() { return (u8() & 1) != 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | static_cast<uint32_t>(u16()) << 16; }
  /// A number from 0 to max.
  uint32_t upto(uint32_t max) { return max == UINT32_MAX ? u32() : u32() % (max + 1); }
  /// A small number from 0 to max, from one or two bytes (fuzzers find those fast).
  uint32_t small(uint32_t max) {
    const uint32_t v = max < 256 ? u8() : u16();
    return v % (max + 1);
  }
  /// n bytes (fewer when the input ends).
  bytes take(std::size_t n) {
    n = n < left() ? n : left();
    bytes out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  /// A length-prefixed byte string of at most max bytes.
  bytes chunk(uint32_t max) { return take(small(max)); }
  bytes rest() { return take(left()); }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

/// Reports a finding and aborts, so that libFuzzer keeps the input and the corpus
/// replay fails.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) {
    fail(what);
  }
}

/// An exception's code and message, for comparison with what an operation may throw.
inline bool is_failure(const QEL_exception& e, uint32_t code, const char* message) {
  char expected[600];
  std::snprintf(expected, sizeof expected, "[0x%08X] %s", code, message);
  return e.code() == code && std::strcmp(e.what(), expected) == 0;
}

/// The process's factory tree, made on first use and kept to the end (a fuzzer's
/// process ends without returning from its loop).
inline QELi_factory* root() {
  static QELi_factory* const tree = QEL_create_interface_factory();
  check(tree != nullptr, "no factory tree");
  return tree;
}

template <class T>
QEL_interface_ptr<T> service(const char* name) {
  QEL_interface_ptr<T> p(qel_request<T>(root(), name));
  check(p.get() != nullptr, name);
  return p;
}

}  // namespace qel::fuzz

#endif
