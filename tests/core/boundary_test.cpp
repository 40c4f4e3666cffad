// The boundary's call_out on every platform (caller code that throws), and on
// Windows the translation itself: what the library catches is recorded by class,
// raised as an MSVC C++ exception and arrives with its text.
#include "core/boundary.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "qel/exception.h"

#if defined(_WIN32)
#include "core/msvc/exception_record.h"
#endif

namespace {

TEST(Boundary, CallOutHandsWhatCallerCodeThrowsToTheHandler) {
  struct Case {
    void (*call)();
    bool returns;
    const char* seen;
  };
  const Case cases[] = {
      {[] {}, true, "(not called)"},
      {[] { throw std::runtime_error("boom"); }, false, "boom"},
      {[] { throw QEL_thread_exception("late", 0xCC000000); }, false, "[0xCC000000] late"},
      {[] { throw 42; }, false, "(not a std::exception)"},
  };
  for (const Case& c : cases) {
    std::string seen = "(not called)";
    const bool returned =
        qel::boundary::call_out([&] { c.call(); },
                                [&](const qel::boundary::thrown& e) noexcept {
                                  seen = e.is_std_exception() ? e.what() : "(not a std::exception)";
                                });
    EXPECT_EQ(returned, c.returns);
    EXPECT_EQ(seen, c.seen);
  }
}

#if defined(_WIN32)
TEST(Boundary, CaughtExceptionsLeaveAsMsvcExceptionsOfTheirKind) {
  struct Case {
    void (*thrower)();
    uint32_t kind;
    const char* what;  // as an MSVC handler of std::exception sees it; null: not one
  };
  const Case cases[] = {
      {[] { throw QEL_crypto_decryption_exception("Decrypt failure", 0xCC060004); }, qel_kind_decryption,
       "[0xCC060004] Decrypt failure"},
      {[] { throw QEL_exception("can't lock mutex", 0xCC000005); }, qel_kind_exception,
       "[0xCC000005] can't lock mutex"},
      {[] { throw std::bad_alloc(); }, qel_kind_bad_alloc, "bad allocation"},
      {[] { throw std::length_error("too long"); }, qel_kind_std_exception, "too long"},
      {[] { throw 7; }, qel_kind_unknown, "Unknown exception"},
  };
  for (const Case& c : cases) {
    qel_exception_record record{};
    try {
      c.thrower();
    } catch (...) {
      qel::boundary::detail::capture_current(record);
    }
    EXPECT_EQ(record.kind, c.kind);
    std::string seen = "(nothing raised)";
    qel_msvc_guard([](void* r) { qel_msvc_raise(static_cast<qel_exception_record*>(r)); }, &record,
                   [](void* s, const char* (*what_of)(const void*), const void* e) {
                     *static_cast<std::string*>(s) =
                         what_of != nullptr ? what_of(e) : "(not a std::exception)";
                   },
                   &seen);
    EXPECT_EQ(seen, c.what);
  }
}
#endif

}  // namespace
