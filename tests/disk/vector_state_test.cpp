// The vector-state helpers keep XMM0 to XMM7 across compiled code that clobbers them.
#include "disk/vector_state.h"

#include <cstring>

#include <gtest/gtest.h>

#include "wide_state_check.h"
#include "xmm_probe.h"

namespace {

#if QEL_TEST_HAS_XMM_PROBE

// Gives the 128 register bytes the distinct values 0x01 to 0x80: XMM0 holds 0x01 to 0x10 and XMM7
// holds 0x71 to 0x80. A swap between registers therefore shows as well as a loss, and no byte
// equals the 0xFF left by the clobber.
qel::test::xmm_values known_values() {
  qel::test::xmm_values v{};
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 16; ++i) {
      v.bytes[r][i] = static_cast<uint8_t>(0x10 * r + i + 1);
    }
  }
  return v;
}

// Overwrites XMM0 to XMM7, as compiled vector code may.
extern "C" uint32_t qel_test_clobber_xmm(void*) noexcept;
// Comparing a register with itself sets all its bits, whatever it held. The return value 7 lets
// callers check that the result in EAX comes through the helpers.
asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(qel_test_clobber_xmm)
    "pcmpeqb %xmm0, %xmm0\n\tpcmpeqb %xmm1, %xmm1\n\tpcmpeqb %xmm2, %xmm2\n\tpcmpeqb %xmm3, %xmm3\n\t"
    "pcmpeqb %xmm4, %xmm4\n\tpcmpeqb %xmm5, %xmm5\n\tpcmpeqb %xmm6, %xmm6\n\tpcmpeqb %xmm7, %xmm7\n\t"
    "movl $7, %eax\n\tret\n\t" QEL_ASM_FUNCTION_END(qel_test_clobber_xmm) QEL_ASM_TEXT_END);

uint32_t (*const clobber)(void*) = qel_test_clobber_xmm;

TEST(VectorState, ProbeSeesAClobber) {
  const auto in = known_values();
  qel::test::xmm_values out{};
  const uintptr_t args[9] = {};
  EXPECT_EQ(qel::test::call_with_xmm_probe(reinterpret_cast<const void*>(clobber), args, in, out), 7u);
  for (int r = 0; r < 8; ++r) {
    EXPECT_NE(std::memcmp(in.bytes[r], out.bytes[r], 16), 0) << "xmm" << r;
  }
}

#if QEL_TEST_HAS_WIDE_PROBE
// Sets MXCSR to its power-on value, as code that changed the rounding would.
extern "C" uint32_t qel_test_reset_mxcsr(void*) noexcept;
#if defined(__x86_64__)
asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(qel_test_reset_mxcsr) "movl $0x1F80, -4(%rsp)\n\tldmxcsr -4(%rsp)\n\t"
    "movl $7, %eax\n\tret\n\t" QEL_ASM_FUNCTION_END(qel_test_reset_mxcsr) QEL_ASM_TEXT_END);
#else
asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(qel_test_reset_mxcsr) "pushl $0x1F80\n\tldmxcsr (%esp)\n\taddl $4, %esp\n\t"
    "movl $7, %eax\n\tret\n\t" QEL_ASM_FUNCTION_END(qel_test_reset_mxcsr) QEL_ASM_TEXT_END);
#endif

TEST(VectorState, WideProbeSeesAnMxcsrChange) {
  if (qel::test::probed_registers() == 0) {
    GTEST_SKIP() << "no AVX";
  }
  const qel::test::wide_values in = qel::test::known_wide_values();
  qel::test::wide_values out{};
  const uintptr_t args[9] = {};
  EXPECT_EQ(
      qel::test::call_with_wide_probe(reinterpret_cast<const void*>(qel_test_reset_mxcsr), args, in, out),
      7u);
  EXPECT_NE(in.mxcsr, 0x1F80u);
  EXPECT_EQ(out.mxcsr, 0x1F80u);
}
#endif

// Calls call_with_vector_state_saved(clobber, null) under the probe.
extern "C" uint32_t qel_test_saved_clobber(void*) noexcept {
  return qel::disk::call_with_vector_state_saved(clobber, nullptr);
}
extern "C" uint32_t qel_test_fxsaved_clobber(void*) noexcept {
  return qel::disk::call_with_fpu_state_saved(clobber, nullptr);
}

TEST(VectorState, CallHelpersRestoreXmm0To7) {
  const auto in = known_values();
  // Both helpers get the same check: the 7 returned by the clobber must come back and the
  // registers must equal the input.
  for (auto fn : {qel_test_saved_clobber, qel_test_fxsaved_clobber}) {
    // A fresh zeroed result per pass keeps values from the previous helper from satisfying the
    // comparison.
    qel::test::xmm_values out{};
    const uintptr_t args[9] = {};
    EXPECT_EQ(qel::test::call_with_xmm_probe(reinterpret_cast<const void*>(fn), args, in, out), 7u);
    // Only what the helper restored reaches the probe; the compiled wrapper itself
    // touches no vector register after the helper returns.
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
  }
}

// Entry thunks over bodies that clobber XMM0 to XMM7 and answer a weighted sum of
// their arguments, so that a lost or misplaced argument shows in the result. The
// flags argument is the last one in each.
extern "C" {
QEL_ASM_CALLEE uint32_t qel_test_body6(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                       uintptr_t a6) {
  clobber(nullptr);
  return static_cast<uint32_t>(a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6);
}
QEL_ASM_CALLEE uint32_t qel_test_body8(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                       uintptr_t a6, uintptr_t a7, uintptr_t a8) {
  clobber(nullptr);
  return static_cast<uint32_t>(a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8);
}
QEL_ASM_CALLEE uint32_t qel_test_body9(uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4, uintptr_t a5,
                                       uintptr_t a6, uintptr_t a7, uintptr_t a8, uintptr_t a9) {
  clobber(nullptr);
  return static_cast<uint32_t>(a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9);
}
uint32_t qel_test_entry6(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
uint32_t qel_test_entry8(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                         uintptr_t);
uint32_t qel_test_entry9(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                         uintptr_t, uintptr_t);
uint32_t qel_test_always5(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
}

// Checks each thunk for two things at once: the weighted sum shows that the arguments arrived in
// place, and the register image shows whether the state was restored.
TEST(VectorState, EntryThunksForwardArgumentsAndKeepXmmUnlessTheBitIsSet) {
  struct thunk_case {
    const char* name;
    const void* fn;
    int arity;  // flags is argument number `arity`
    bool honours_bit;
  };
  const thunk_case cases[] = {
      {"6 arguments", reinterpret_cast<const void*>(qel_test_entry6), 6, true},
      {"8 arguments", reinterpret_cast<const void*>(qel_test_entry8), 8, true},
      {"9 arguments", reinterpret_cast<const void*>(qel_test_entry9), 9, true},
      {"always", reinterpret_cast<const void*>(qel_test_always5), 6, false},
  };
  const auto in = known_values();
  for (const auto& c : cases) {
    // Of these values just 1 has bit 0 set. The values 2 and 0xFFFFFF00 make sure that other bits
    // do not turn the saving off.
    for (uintptr_t flags : {uintptr_t{0}, uintptr_t{1}, uintptr_t{2}, uintptr_t{0xFFFFFF00}}) {
      SCOPED_TRACE(testing::Message() << c.name << " flags " << flags);
      uintptr_t args[9] = {11, 22, 33, 44, 55, 66, 77, 88, 99};
      // Flags replace the last argument the thunk takes; slots beyond the arity are still passed
      // but not counted.
      args[c.arity - 1] = flags;
      uintptr_t expected = 0;
      for (int i = 0; i < c.arity; ++i) {
        // With six arguments and flags 0 this is 11 + 44 + 99 + 176 + 275 + 0 = 605. The sum is
        // cut to 32 bits when compared, as the body does with its own.
        expected += (i + 1) * args[i];
      }
      qel::test::xmm_values out{};
      EXPECT_EQ(qel::test::call_with_xmm_probe(c.fn, args, in, out), static_cast<uint32_t>(expected));
      const bool kept = std::memcmp(&in, &out, sizeof in) == 0;
      // The registers must be lost when a thunk honours the bit and it is set, and kept otherwise.
      // Testing both outcomes shows that the thunk really skips the saving.
      EXPECT_EQ(kept, !(c.honours_bit && (flags & 1)));
    }
  }
}

#endif

}  // namespace
