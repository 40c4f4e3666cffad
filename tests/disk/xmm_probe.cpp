/*
 * Loads XMM0 to XMM7 from memory, calls a function and stores the same registers, all inside one
 * hand-written assembly routine so that no compiled code can touch them on either side of the
 * call. call_with_xmm_probe passes its typed arguments to that routine as plain pointers. The
 * routine keeps the target and the output address in callee-saved registers, which survive the
 * call, and places nine arguments by the C convention with the stack 16-byte aligned. The callee's
 * result stays in EAX, which nothing overwrites on the way out.
 */
#include "xmm_probe.h"

#if QEL_TEST_HAS_XMM_PROBE

// C linkage keeps the symbol name plain, so that it matches the one the assembly below defines. in
// and out are 128 bytes each, eight registers of 16 bytes, accessed with unaligned moves.
extern "C" uint32_t qel_test_xmm_probe(const void* fn, const uintptr_t* args, const void* in, void* out);

#if defined(__x86_64__)

// %rdi fn, %rsi args, %rdx in, %rcx out. Arguments 7 to 9 go on the stack.
asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(qel_test_xmm_probe)
    "pushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\t"
    "movq %rsp, %rbp\n\t.cfi_def_cfa_register %rbp\n\t"
    "pushq %rbx\n\tpushq %r12\n\tpushq %r13\n\tpushq %r14\n\t"
    "movq %rdi, %r12\n\tmovq %rsi, %r13\n\tmovq %rcx, %r14\n\t"
    "movdqu 0(%rdx), %xmm0\n\tmovdqu 16(%rdx), %xmm1\n\tmovdqu 32(%rdx), %xmm2\n\tmovdqu 48(%rdx), %xmm3\n\t"
    "movdqu 64(%rdx), %xmm4\n\tmovdqu 80(%rdx), %xmm5\n\tmovdqu 96(%rdx), %xmm6\n\tmovdqu 112(%rdx), %xmm7\n\t"
    "subq $8, %rsp\n\tpushq 64(%r13)\n\tpushq 56(%r13)\n\tpushq 48(%r13)\n\t"
    "movq 0(%r13), %rdi\n\tmovq 8(%r13), %rsi\n\tmovq 16(%r13), %rdx\n\t"
    "movq 24(%r13), %rcx\n\tmovq 32(%r13), %r8\n\tmovq 40(%r13), %r9\n\t"
    "call *%r12\n\taddq $32, %rsp\n\t"
    "movdqu %xmm0, 0(%r14)\n\tmovdqu %xmm1, 16(%r14)\n\tmovdqu %xmm2, 32(%r14)\n\tmovdqu %xmm3, 48(%r14)\n\t"
    "movdqu %xmm4, 64(%r14)\n\tmovdqu %xmm5, 80(%r14)\n\tmovdqu %xmm6, 96(%r14)\n\tmovdqu %xmm7, 112(%r14)\n\t"
    "popq %r14\n\tpopq %r13\n\tpopq %r12\n\tpopq %rbx\n\tpopq %rbp\n\t.cfi_def_cfa %rsp, 8\n\tret\n\t"
    QEL_ASM_FUNCTION_END(qel_test_xmm_probe) QEL_ASM_TEXT_END);

#else

// cdecl: fn, args, in, out at 8, 12, 16, 20(%ebp). The nine arguments are copied to
// the bottom of a 16-byte aligned frame.
asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(qel_test_xmm_probe)
    "pushl %ebp\n\t.cfi_def_cfa_offset 8\n\t.cfi_offset %ebp, -8\n\t"
    "movl %esp, %ebp\n\t.cfi_def_cfa_register %ebp\n\t"
    "pushl %ebx\n\tpushl %esi\n\tpushl %edi\n\t"
    "movl 8(%ebp), %ebx\n\tmovl 12(%ebp), %esi\n\tmovl 20(%ebp), %edi\n\t"
    "subl $48, %esp\n\tandl $-16, %esp\n\t"
    "movl 0(%esi), %eax\n\tmovl %eax, 0(%esp)\n\tmovl 4(%esi), %eax\n\tmovl %eax, 4(%esp)\n\t"
    "movl 8(%esi), %eax\n\tmovl %eax, 8(%esp)\n\tmovl 12(%esi), %eax\n\tmovl %eax, 12(%esp)\n\t"
    "movl 16(%esi), %eax\n\tmovl %eax, 16(%esp)\n\tmovl 20(%esi), %eax\n\tmovl %eax, 20(%esp)\n\t"
    "movl 24(%esi), %eax\n\tmovl %eax, 24(%esp)\n\tmovl 28(%esi), %eax\n\tmovl %eax, 28(%esp)\n\t"
    "movl 32(%esi), %eax\n\tmovl %eax, 32(%esp)\n\t"
    "movl 16(%ebp), %eax\n\t"
    "movdqu 0(%eax), %xmm0\n\tmovdqu 16(%eax), %xmm1\n\tmovdqu 32(%eax), %xmm2\n\tmovdqu 48(%eax), %xmm3\n\t"
    "movdqu 64(%eax), %xmm4\n\tmovdqu 80(%eax), %xmm5\n\tmovdqu 96(%eax), %xmm6\n\tmovdqu 112(%eax), %xmm7\n\t"
    "call *%ebx\n\t"
    "movdqu %xmm0, 0(%edi)\n\tmovdqu %xmm1, 16(%edi)\n\tmovdqu %xmm2, 32(%edi)\n\tmovdqu %xmm3, 48(%edi)\n\t"
    "movdqu %xmm4, 64(%edi)\n\tmovdqu %xmm5, 80(%edi)\n\tmovdqu %xmm6, 96(%edi)\n\tmovdqu %xmm7, 112(%edi)\n\t"
    "leal -12(%ebp), %esp\n\tpopl %edi\n\tpopl %esi\n\tpopl %ebx\n\tpopl %ebp\n\t.cfi_def_cfa %esp, 4\n\tret\n\t"
    QEL_ASM_FUNCTION_END(qel_test_xmm_probe) QEL_ASM_TEXT_END);

#endif

namespace qel::test {

// The array type fixes the count at nine because the routine reads nine entries whatever fn takes.
// A function with fewer parameters ignores the rest, since in both conventions the caller cleans
// up the stack; unused entries must still exist and can be zero.
uint32_t call_with_xmm_probe(const void* fn, const uintptr_t (&args)[9], const xmm_values& in,
                             xmm_values& out) {
  return qel_test_xmm_probe(fn, args, &in, &out);
}

}  // namespace qel::test

#endif
