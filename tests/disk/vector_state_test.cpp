// The vector-state helpers keep XMM0 to XMM7 across compiled code that clobbers them.
#include "disk/vector_state.h"

#include <cstring>

#include <gtest/gtest.h>

#include "xmm_probe.h"

namespace {

#if QEL_TEST_HAS_XMM_PROBE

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
asm(R"(
	.text
	.globl qel_test_clobber_xmm
	.type qel_test_clobber_xmm, @function
qel_test_clobber_xmm:
	endbr64
	pcmpeqb %xmm0, %xmm0
	pcmpeqb %xmm1, %xmm1
	pcmpeqb %xmm2, %xmm2
	pcmpeqb %xmm3, %xmm3
	pcmpeqb %xmm4, %xmm4
	pcmpeqb %xmm5, %xmm5
	pcmpeqb %xmm6, %xmm6
	pcmpeqb %xmm7, %xmm7
	movl $7, %eax
	ret
	.size qel_test_clobber_xmm, .-qel_test_clobber_xmm
	.previous
)");

uint32_t (*const clobber)(void*) = qel_test_clobber_xmm;

TEST(VectorState, ProbeSeesAClobber) {
  const auto in = known_values();
  qel::test::xmm_values out{};
  const uint64_t args[9] = {};
  EXPECT_EQ(qel::test::call_with_xmm_probe(reinterpret_cast<const void*>(clobber), args, in, out), 7u);
  for (int r = 0; r < 8; ++r) {
    EXPECT_NE(std::memcmp(in.bytes[r], out.bytes[r], 16), 0) << "xmm" << r;
  }
}

// Calls call_with_vector_state_saved(clobber, null) under the probe.
extern "C" uint32_t qel_test_saved_clobber(void*) noexcept {
  return qel::disk::call_with_vector_state_saved(clobber, nullptr);
}
extern "C" uint32_t qel_test_fxsaved_clobber(void*) noexcept {
  return qel::disk::call_with_fpu_state_saved(clobber, nullptr);
}

TEST(VectorState, CallHelpersRestoreXmm0To7) {
  const auto in = known_values();
  for (auto fn : {qel_test_saved_clobber, qel_test_fxsaved_clobber}) {
    qel::test::xmm_values out{};
    const uint64_t args[9] = {};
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
__attribute__((visibility("hidden"))) uint32_t qel_test_body6(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                                              uint64_t a5, uint64_t a6) {
  clobber(nullptr);
  return static_cast<uint32_t>(a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6);
}
__attribute__((visibility("hidden"))) uint32_t qel_test_body8(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                                              uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8) {
  clobber(nullptr);
  return static_cast<uint32_t>(a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8);
}
__attribute__((visibility("hidden"))) uint32_t qel_test_body9(uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                                              uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8,
                                                              uint64_t a9) {
  clobber(nullptr);
  return static_cast<uint32_t>(a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9);
}
uint32_t qel_test_entry6(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
uint32_t qel_test_entry8(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
uint32_t qel_test_entry9(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
uint32_t qel_test_always5(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
}
QEL_DISK_VECTOR_STATE_ENTRY(qel_test_entry6, qel_test_body6, 0, "%r9b");
QEL_DISK_VECTOR_STATE_ENTRY(qel_test_entry8, qel_test_body8, 2, "16(%rsp)");
QEL_DISK_VECTOR_STATE_ENTRY(qel_test_entry9, qel_test_body9, 3, "24(%rsp)");
QEL_DISK_VECTOR_STATE_ALWAYS(qel_test_always5, qel_test_body6, 0);

TEST(VectorState, EntryThunksForwardArgumentsAndKeepXmmUnlessTheBitIsSet) {
  struct thunk_case {
    const char* name;
    const void* fn;
    int arity;        // flags is argument number `arity`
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
    for (uint64_t flags : {0ull, 1ull, 2ull, 0xFFFFFF00ull}) {
      SCOPED_TRACE(testing::Message() << c.name << " flags " << flags);
      uint64_t args[9] = {11, 22, 33, 44, 55, 66, 77, 88, 99};
      args[c.arity - 1] = flags;
      uint64_t expected = 0;
      for (int i = 0; i < c.arity; ++i) {
        expected += (i + 1) * args[i];
      }
      qel::test::xmm_values out{};
      EXPECT_EQ(qel::test::call_with_xmm_probe(c.fn, args, in, out), static_cast<uint32_t>(expected));
      const bool kept = std::memcmp(&in, &out, sizeof in) == 0;
      EXPECT_EQ(kept, !(c.honours_bit && (flags & 1)));
    }
  }
}

#endif

}  // namespace
