#include "wide_probe.h"

#include <cstddef>

#if QEL_TEST_HAS_WIDE_PROBE

#include "core/cpu_features.h"

extern "C" uint32_t qel_test_ymm_probe(const void* fn, const uintptr_t* args, const void* in, void* out);
extern "C" uint32_t qel_test_zmm_probe(const void* fn, const uintptr_t* args, const void* in, void* out);

#if defined(__x86_64__)

// %rdi fn, %rsi args, %rdx in, %rcx out; arguments 7 to 9 go on the stack. The ZMM
// registers lie 64 bytes apart, the masks (16 bits each) at 2048.
#define QEL_TEST_PROBE_CALL_                                                \
  "subq $8, %rsp\n\tpushq 64(%r13)\n\tpushq 56(%r13)\n\tpushq 48(%r13)\n\t" \
  "movq 0(%r13), %rdi\n\tmovq 8(%r13), %rsi\n\tmovq 16(%r13), %rdx\n\t"     \
  "movq 24(%r13), %rcx\n\tmovq 32(%r13), %r8\n\tmovq 40(%r13), %r9\n\t"     \
  "call *%r12\n\taddq $32, %rsp\n\t"
#define QEL_TEST_PROBE_ENTER_                                         \
  "pushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\t" \
  "movq %rsp, %rbp\n\t.cfi_def_cfa_register %rbp\n\t"                 \
  "pushq %rbx\n\tpushq %r12\n\tpushq %r13\n\tpushq %r14\n\t"          \
  "movq %rdi, %r12\n\tmovq %rsi, %r13\n\tmovq %rcx, %r14\n\t"
// MXCSR: the caller's kept in %ebx, the probe's value loaded from in before the call,
// what the call left stored into out after it (the field after the masks).
#define QEL_TEST_PROBE_MXCSR_IN_(offset) \
  "stmxcsr " #offset "(%r14)\n\tmovl " #offset "(%r14), %ebx\n\tldmxcsr " #offset "(%rdx)\n\t"
#define QEL_TEST_PROBE_MXCSR_OUT_(offset) \
  "stmxcsr " #offset "(%r14)\n\tmovl %ebx, -4(%rsp)\n\tldmxcsr -4(%rsp)\n\t"
#define QEL_TEST_PROBE_LEAVE_                                                                          \
  "vzeroupper\n\tpopq %r14\n\tpopq %r13\n\tpopq %r12\n\tpopq %rbx\n\tpopq %rbp\n\t.cfi_def_cfa %rsp, " \
  "8\n\tret\n\t"

asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(qel_test_ymm_probe) QEL_TEST_PROBE_ENTER_
    "vmovdqu 0*64(%rdx), %ymm0\n\tvmovdqu 1*64(%rdx), %ymm1\n\tvmovdqu 2*64(%rdx), %ymm2\n\tvmovdqu "
    "3*64(%rdx), %ymm3\n\tvmovdqu 4*64(%rdx), %ymm4\n\tvmovdqu 5*64(%rdx), %ymm5\n\tvmovdqu 6*64(%rdx), "
    "%ymm6\n\tvmovdqu 7*64(%rdx), %ymm7\n\tvmovdqu 8*64(%rdx), %ymm8\n\tvmovdqu 9*64(%rdx), %ymm9\n\tvmovdqu "
    "10*64(%rdx), %ymm10\n\tvmovdqu 11*64(%rdx), %ymm11\n\tvmovdqu 12*64(%rdx), %ymm12\n\tvmovdqu "
    "13*64(%rdx), %ymm13\n\tvmovdqu 14*64(%rdx), %ymm14\n\tvmovdqu 15*64(%rdx), "
    "%ymm15\n\t" QEL_TEST_PROBE_MXCSR_IN_(2064) QEL_TEST_PROBE_CALL_ QEL_TEST_PROBE_MXCSR_OUT_(2064)
    "vmovdqu %ymm0, 0*64(%r14)\n\tvmovdqu %ymm1, 1*64(%r14)\n\tvmovdqu %ymm2, 2*64(%r14)\n\tvmovdqu %ymm3, "
    "3*64(%r14)\n\tvmovdqu %ymm4, 4*64(%r14)\n\tvmovdqu %ymm5, 5*64(%r14)\n\tvmovdqu %ymm6, "
    "6*64(%r14)\n\tvmovdqu %ymm7, 7*64(%r14)\n\tvmovdqu %ymm8, 8*64(%r14)\n\tvmovdqu %ymm9, "
    "9*64(%r14)\n\tvmovdqu %ymm10, 10*64(%r14)\n\tvmovdqu %ymm11, 11*64(%r14)\n\tvmovdqu %ymm12, "
    "12*64(%r14)\n\tvmovdqu %ymm13, 13*64(%r14)\n\tvmovdqu %ymm14, 14*64(%r14)\n\tvmovdqu %ymm15, "
    "15*64(%r14)\n\t" QEL_TEST_PROBE_LEAVE_ QEL_ASM_FUNCTION_END(qel_test_ymm_probe)
        QEL_ASM_FUNCTION_BEGIN(qel_test_zmm_probe) QEL_TEST_PROBE_ENTER_
    "vmovdqu64 0*64(%rdx), %zmm0\n\tvmovdqu64 1*64(%rdx), %zmm1\n\tvmovdqu64 2*64(%rdx), %zmm2\n\tvmovdqu64 "
    "3*64(%rdx), %zmm3\n\tvmovdqu64 4*64(%rdx), %zmm4\n\tvmovdqu64 5*64(%rdx), %zmm5\n\tvmovdqu64 "
    "6*64(%rdx), %zmm6\n\tvmovdqu64 7*64(%rdx), %zmm7\n\tvmovdqu64 8*64(%rdx), %zmm8\n\tvmovdqu64 "
    "9*64(%rdx), %zmm9\n\tvmovdqu64 10*64(%rdx), %zmm10\n\tvmovdqu64 11*64(%rdx), %zmm11\n\tvmovdqu64 "
    "12*64(%rdx), %zmm12\n\tvmovdqu64 13*64(%rdx), %zmm13\n\tvmovdqu64 14*64(%rdx), %zmm14\n\tvmovdqu64 "
    "15*64(%rdx), %zmm15\n\tvmovdqu64 16*64(%rdx), %zmm16\n\tvmovdqu64 17*64(%rdx), %zmm17\n\tvmovdqu64 "
    "18*64(%rdx), %zmm18\n\tvmovdqu64 19*64(%rdx), %zmm19\n\tvmovdqu64 20*64(%rdx), %zmm20\n\tvmovdqu64 "
    "21*64(%rdx), %zmm21\n\tvmovdqu64 22*64(%rdx), %zmm22\n\tvmovdqu64 23*64(%rdx), %zmm23\n\tvmovdqu64 "
    "24*64(%rdx), %zmm24\n\tvmovdqu64 25*64(%rdx), %zmm25\n\tvmovdqu64 26*64(%rdx), %zmm26\n\tvmovdqu64 "
    "27*64(%rdx), %zmm27\n\tvmovdqu64 28*64(%rdx), %zmm28\n\tvmovdqu64 29*64(%rdx), %zmm29\n\tvmovdqu64 "
    "30*64(%rdx), %zmm30\n\tvmovdqu64 31*64(%rdx), %zmm31\n\t"
    "kmovw 2048+2*0(%rdx), %k0\n\tkmovw 2048+2*1(%rdx), %k1\n\tkmovw 2048+2*2(%rdx), %k2\n\tkmovw "
    "2048+2*3(%rdx), %k3\n\tkmovw 2048+2*4(%rdx), %k4\n\tkmovw 2048+2*5(%rdx), %k5\n\tkmovw 2048+2*6(%rdx), "
    "%k6\n\tkmovw 2048+2*7(%rdx), %k7\n\t" QEL_TEST_PROBE_MXCSR_IN_(2064) QEL_TEST_PROBE_CALL_ QEL_TEST_PROBE_MXCSR_OUT_(2064)
    "vmovdqu64 %zmm0, 0*64(%r14)\n\tvmovdqu64 %zmm1, 1*64(%r14)\n\tvmovdqu64 %zmm2, 2*64(%r14)\n\tvmovdqu64 "
    "%zmm3, 3*64(%r14)\n\tvmovdqu64 %zmm4, 4*64(%r14)\n\tvmovdqu64 %zmm5, 5*64(%r14)\n\tvmovdqu64 %zmm6, "
    "6*64(%r14)\n\tvmovdqu64 %zmm7, 7*64(%r14)\n\tvmovdqu64 %zmm8, 8*64(%r14)\n\tvmovdqu64 %zmm9, "
    "9*64(%r14)\n\tvmovdqu64 %zmm10, 10*64(%r14)\n\tvmovdqu64 %zmm11, 11*64(%r14)\n\tvmovdqu64 %zmm12, "
    "12*64(%r14)\n\tvmovdqu64 %zmm13, 13*64(%r14)\n\tvmovdqu64 %zmm14, 14*64(%r14)\n\tvmovdqu64 %zmm15, "
    "15*64(%r14)\n\tvmovdqu64 %zmm16, 16*64(%r14)\n\tvmovdqu64 %zmm17, 17*64(%r14)\n\tvmovdqu64 %zmm18, "
    "18*64(%r14)\n\tvmovdqu64 %zmm19, 19*64(%r14)\n\tvmovdqu64 %zmm20, 20*64(%r14)\n\tvmovdqu64 %zmm21, "
    "21*64(%r14)\n\tvmovdqu64 %zmm22, 22*64(%r14)\n\tvmovdqu64 %zmm23, 23*64(%r14)\n\tvmovdqu64 %zmm24, "
    "24*64(%r14)\n\tvmovdqu64 %zmm25, 25*64(%r14)\n\tvmovdqu64 %zmm26, 26*64(%r14)\n\tvmovdqu64 %zmm27, "
    "27*64(%r14)\n\tvmovdqu64 %zmm28, 28*64(%r14)\n\tvmovdqu64 %zmm29, 29*64(%r14)\n\tvmovdqu64 %zmm30, "
    "30*64(%r14)\n\tvmovdqu64 %zmm31, 31*64(%r14)\n\t"
    "kmovw %k0, 2048+2*0(%r14)\n\tkmovw %k1, 2048+2*1(%r14)\n\tkmovw %k2, 2048+2*2(%r14)\n\tkmovw %k3, "
    "2048+2*3(%r14)\n\tkmovw %k4, 2048+2*4(%r14)\n\tkmovw %k5, 2048+2*5(%r14)\n\tkmovw %k6, "
    "2048+2*6(%r14)\n\tkmovw %k7, 2048+2*7(%r14)\n\t" QEL_TEST_PROBE_LEAVE_ QEL_ASM_FUNCTION_END(
        qel_test_zmm_probe) QEL_ASM_TEXT_END);

#else

// cdecl: fn, args, in, out at 8, 12, 16, 20(%ebp). The nine arguments are copied to
// the bottom of a 16-byte aligned frame; the masks lie at 512.
#define QEL_TEST_PROBE_ENTER_                                                                    \
  "pushl %ebp\n\t.cfi_def_cfa_offset 8\n\t.cfi_offset %ebp, -8\n\t"                              \
  "movl %esp, %ebp\n\t.cfi_def_cfa_register %ebp\n\t"                                            \
  "pushl %ebx\n\tpushl %esi\n\tpushl %edi\n\t"                                                   \
  "movl 8(%ebp), %ebx\n\tmovl 12(%ebp), %esi\n\tmovl 20(%ebp), %edi\n\t"                         \
  "subl $48, %esp\n\tandl $-16, %esp\n\t"                                                        \
  "movl 0(%esi), %eax\n\tmovl %eax, 0(%esp)\n\tmovl 4(%esi), %eax\n\tmovl %eax, 4(%esp)\n\t"     \
  "movl 8(%esi), %eax\n\tmovl %eax, 8(%esp)\n\tmovl 12(%esi), %eax\n\tmovl %eax, 12(%esp)\n\t"   \
  "movl 16(%esi), %eax\n\tmovl %eax, 16(%esp)\n\tmovl 20(%esi), %eax\n\tmovl %eax, 20(%esp)\n\t" \
  "movl 24(%esi), %eax\n\tmovl %eax, 24(%esp)\n\tmovl 28(%esi), %eax\n\tmovl %eax, 28(%esp)\n\t" \
  "movl 32(%esi), %eax\n\tmovl %eax, 32(%esp)\n\tmovl 16(%ebp), %eax\n\t"
#define QEL_TEST_PROBE_LEAVE_                                                                  \
  "vzeroupper\n\tleal -12(%ebp), %esp\n\tpopl %edi\n\tpopl %esi\n\tpopl %ebx\n\tpopl %ebp\n\t" \
  ".cfi_def_cfa %esp, 4\n\tret\n\t"

asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(qel_test_ymm_probe) QEL_TEST_PROBE_ENTER_
    "vmovdqu 0*64(%eax), %ymm0\n\tvmovdqu 1*64(%eax), %ymm1\n\tvmovdqu 2*64(%eax), %ymm2\n\tvmovdqu "
    "3*64(%eax), %ymm3\n\tvmovdqu 4*64(%eax), %ymm4\n\tvmovdqu 5*64(%eax), %ymm5\n\tvmovdqu 6*64(%eax), "
    "%ymm6\n\tvmovdqu 7*64(%eax), %ymm7\n\t"
    "stmxcsr 40(%esp)\n\tldmxcsr 528(%eax)\n\tcall *%ebx\n\tstmxcsr 528(%edi)\n\tldmxcsr 40(%esp)\n\t"
    "vmovdqu %ymm0, 0*64(%edi)\n\tvmovdqu %ymm1, 1*64(%edi)\n\tvmovdqu %ymm2, 2*64(%edi)\n\tvmovdqu %ymm3, "
    "3*64(%edi)\n\tvmovdqu %ymm4, 4*64(%edi)\n\tvmovdqu %ymm5, 5*64(%edi)\n\tvmovdqu %ymm6, "
    "6*64(%edi)\n\tvmovdqu %ymm7, 7*64(%edi)\n\t" QEL_TEST_PROBE_LEAVE_ QEL_ASM_FUNCTION_END(
        qel_test_ymm_probe) QEL_ASM_FUNCTION_BEGIN(qel_test_zmm_probe) QEL_TEST_PROBE_ENTER_
    "kmovw 512+2*0(%eax), %k0\n\tkmovw 512+2*1(%eax), %k1\n\tkmovw 512+2*2(%eax), %k2\n\tkmovw "
    "512+2*3(%eax), %k3\n\tkmovw 512+2*4(%eax), %k4\n\tkmovw 512+2*5(%eax), %k5\n\tkmovw 512+2*6(%eax), "
    "%k6\n\tkmovw 512+2*7(%eax), %k7\n\t"
    "vmovdqu64 0*64(%eax), %zmm0\n\tvmovdqu64 1*64(%eax), %zmm1\n\tvmovdqu64 2*64(%eax), %zmm2\n\tvmovdqu64 "
    "3*64(%eax), %zmm3\n\tvmovdqu64 4*64(%eax), %zmm4\n\tvmovdqu64 5*64(%eax), %zmm5\n\tvmovdqu64 "
    "6*64(%eax), %zmm6\n\tvmovdqu64 7*64(%eax), %zmm7\n\t"
    "stmxcsr 40(%esp)\n\tldmxcsr 528(%eax)\n\tcall *%ebx\n\tstmxcsr 528(%edi)\n\tldmxcsr 40(%esp)\n\t"
    "vmovdqu64 %zmm0, 0*64(%edi)\n\tvmovdqu64 %zmm1, 1*64(%edi)\n\tvmovdqu64 %zmm2, 2*64(%edi)\n\tvmovdqu64 "
    "%zmm3, 3*64(%edi)\n\tvmovdqu64 %zmm4, 4*64(%edi)\n\tvmovdqu64 %zmm5, 5*64(%edi)\n\tvmovdqu64 %zmm6, "
    "6*64(%edi)\n\tvmovdqu64 %zmm7, 7*64(%edi)\n\t"
    "kmovw %k0, 512+2*0(%edi)\n\tkmovw %k1, 512+2*1(%edi)\n\tkmovw %k2, 512+2*2(%edi)\n\tkmovw %k3, "
    "512+2*3(%edi)\n\tkmovw %k4, 512+2*4(%edi)\n\tkmovw %k5, 512+2*5(%edi)\n\tkmovw %k6, "
    "512+2*6(%edi)\n\tkmovw %k7, 512+2*7(%edi)\n\t" QEL_TEST_PROBE_LEAVE_ QEL_ASM_FUNCTION_END(
        qel_test_zmm_probe) QEL_ASM_TEXT_END);

#endif

namespace qel::test {

static_assert(offsetof(wide_values, k) == 64 * vector_registers);
static_assert(offsetof(wide_values, mxcsr) == 64 * vector_registers + 16);

// Number of registers, counted from 0, that the chosen probe loads and stores. AVX-512F is tested
// first because such a CPU normally reports AVX too and would otherwise get the smaller count.
int probed_registers() noexcept {
  if (cpu::has(cpu::feature::avx512f)) {
    return vector_registers;
  }
  if (cpu::has(cpu::feature::avx)) {
    // AVX alone reaches YMM0 to YMM15, so a larger register count is capped at 16; a count of 8
    // passes through and matches the 32-bit probe.
    return vector_registers > 16 ? 16 : vector_registers;
  }
  return 0;
}

// Bytes of each 64-byte slot that are meaningful. It gives 32 even when AVX is absent, so a caller
// has to look at probed_registers as well.
int probed_bytes() noexcept { return cpu::has(cpu::feature::avx512f) ? 64 : 32; }

// Doubles as the choice of probe in call_with_wide_probe, so the masks are reported as covered
// exactly when the ZMM probe runs.
bool probes_masks() noexcept { return cpu::has(cpu::feature::avx512f); }

// Nine arguments are passed whatever fn takes; under these calling conventions the caller removes
// stack arguments, so a function with fewer parameters ignores the rest. On the YMM path the masks
// and the upper 32 bytes of each slot in out keep what the caller put there, so a comparison
// should stay within the ranges given by the query functions.
uint32_t call_with_wide_probe(const void* fn, const uintptr_t (&args)[9], const wide_values& in,
                              wide_values& out) {
  return probes_masks() ? qel_test_zmm_probe(fn, args, &in, &out) : qel_test_ymm_probe(fn, args, &in, &out);
}

}  // namespace qel::test

#endif
