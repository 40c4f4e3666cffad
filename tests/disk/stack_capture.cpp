#include "stack_capture.h"

#if QEL_TEST_HAS_STACK_CAPTURE

#include "core/cpu_features.h"

// mode: 0 zeroes XMM0-15 (XMM0-7 on i686) with SSE, 1 every vector register with
// VZEROALL, 2 also ZMM16-31 (x86-64 with AVX-512).
extern "C" uint32_t qel_test_stack_capture(const void* fn, const uintptr_t* args, uint8_t* out,
                                           std::size_t bytes, uintptr_t mode);

#define QEL_TEST_SSE_ZERO_8_                                                             \
  "pxor %xmm0, %xmm0\n\tpxor %xmm1, %xmm1\n\tpxor %xmm2, %xmm2\n\tpxor %xmm3, %xmm3\n\t" \
  "pxor %xmm4, %xmm4\n\tpxor %xmm5, %xmm5\n\tpxor %xmm6, %xmm6\n\tpxor %xmm7, %xmm7\n\t"

#if defined(__x86_64__)

// %rdi fn, %rsi args, %rdx out, %rcx bytes, %r8 mode. The stack arguments (7 to 9)
// are pushed first; the fill runs downwards from right below them (so that the
// pages are touched in the order the stack grows), then the call.
asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(qel_test_stack_capture)
    "pushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\t"
    "movq %rsp, %rbp\n\t.cfi_def_cfa_register %rbp\n\t"
    "pushq %rbx\n\tpushq %r12\n\tpushq %r13\n\tpushq %r14\n\tpushq %r15\n\tsubq $8, %rsp\n\t"
    "movq %rdi, %r12\n\tmovq %rsi, %r13\n\tmovq %rdx, %r14\n\tmovq %rcx, %r15\n\tmovq %r8, %rbx\n\t"
    "subq $8, %rsp\n\tpushq 64(%r13)\n\tpushq 56(%r13)\n\tpushq 48(%r13)\n\t"
    "leaq -1(%rsp), %rdi\n\tmovq %r15, %rcx\n\tmovl $0xA5, %eax\n\tstd\n\trep stosb\n\tcld\n\t"
    "cmpq $0, %rbx\n\tjne 1f\n\t" QEL_TEST_SSE_ZERO_8_
    "pxor %xmm8, %xmm8\n\tpxor %xmm9, %xmm9\n\tpxor %xmm10, %xmm10\n\tpxor %xmm11, %xmm11\n\t"
    "pxor %xmm12, %xmm12\n\tpxor %xmm13, %xmm13\n\tpxor %xmm14, %xmm14\n\tpxor %xmm15, %xmm15\n\tjmp 3f\n"
    "1:\n\tvzeroall\n\tcmpq $1, %rbx\n\tje 3f\n\t"
    ".irp r,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n\tvpxord %zmm\\r, %zmm\\r, %zmm\\r\n\t.endr\n"
    "3:\n\t"
    "movq 0(%r13), %rdi\n\tmovq 8(%r13), %rsi\n\tmovq 16(%r13), %rdx\n\t"
    "movq 24(%r13), %rcx\n\tmovq 32(%r13), %r8\n\tmovq 40(%r13), %r9\n\t"
    "call *%r12\n\taddq $32, %rsp\n\tmovl %eax, %ebx\n\t"
    "leaq -32(%rsp), %rsi\n\tsubq %r15, %rsi\n\tmovq %r14, %rdi\n\tmovq %r15, %rcx\n\trep movsb\n\t"
    "movl %ebx, %eax\n\taddq $8, %rsp\n\tpopq %r15\n\tpopq %r14\n\tpopq %r13\n\tpopq %r12\n\tpopq %rbx\n\t"
    "popq %rbp\n\t.cfi_def_cfa %rsp, 8\n\tret\n\t" QEL_ASM_FUNCTION_END(qel_test_stack_capture)
        QEL_ASM_TEXT_END);

#else

// cdecl: fn, args, out, bytes, mode at 8 to 24(%ebp). The nine arguments go to the
// bottom of a 16-byte aligned frame; the fill runs downwards from right below them.
asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(qel_test_stack_capture)
    "pushl %ebp\n\t.cfi_def_cfa_offset 8\n\t.cfi_offset %ebp, -8\n\t"
    "movl %esp, %ebp\n\t.cfi_def_cfa_register %ebp\n\t"
    "pushl %ebx\n\tpushl %esi\n\tpushl %edi\n\t"
    "subl $48, %esp\n\tandl $-16, %esp\n\tmovl 12(%ebp), %esi\n\t"
    ".irp i,0,1,2,3,4,5,6,7,8\n\tmovl 4*\\i(%esi), %eax\n\tmovl %eax, 4*\\i(%esp)\n\t.endr\n\t"
    "leal -1(%esp), %edi\n\tmovl 20(%ebp), %ecx\n\tmovl $0xA5, %eax\n\tstd\n\trep stosb\n\tcld\n\t"
    "cmpl $0, 24(%ebp)\n\tjne 1f\n\t" QEL_TEST_SSE_ZERO_8_ "jmp 3f\n"
    "1:\n\tvzeroall\n"
    "3:\n\t"
    "call *8(%ebp)\n\tmovl %eax, %ebx\n\t"
    "movl %esp, %esi\n\tsubl 20(%ebp), %esi\n\tmovl 16(%ebp), %edi\n\tmovl 20(%ebp), %ecx\n\trep movsb\n\t"
    "movl %ebx, %eax\n\tleal -12(%ebp), %esp\n\tpopl %edi\n\tpopl %esi\n\tpopl %ebx\n\tpopl %ebp\n\t"
    ".cfi_def_cfa %esp, 4\n\tret\n\t" QEL_ASM_FUNCTION_END(qel_test_stack_capture) QEL_ASM_TEXT_END);

#endif

namespace qel::test {

uint32_t call_with_stack_capture(const void* fn, const uintptr_t (&args)[9], uint8_t* out,
                                 std::size_t bytes) {
  uintptr_t mode = 0;
  if (cpu::has(cpu::feature::avx)) mode = 1;
#if defined(__x86_64__)
  if (cpu::has(cpu::feature::avx512f)) mode = 2;
#endif
  return qel_test_stack_capture(fn, args, out, bytes, mode);
}

}  // namespace qel::test

#endif
