#include "xmm_probe.h"

#if QEL_TEST_HAS_XMM_PROBE

extern "C" uint32_t qel_test_xmm_probe(const void* fn, const uint64_t* args, const void* in, void* out);

// %rdi fn, %rsi args, %rdx in, %rcx out. Arguments 7 to 9 go on the stack.
asm(R"(
	.text
	.p2align 4
	.globl qel_test_xmm_probe
	.type qel_test_xmm_probe, @function
qel_test_xmm_probe:
	.cfi_startproc
	endbr64
	pushq %rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq %rsp, %rbp
	.cfi_def_cfa_register %rbp
	pushq %rbx
	pushq %r12
	pushq %r13
	pushq %r14
	movq %rdi, %r12
	movq %rsi, %r13
	movq %rcx, %r14
	movdqu 0(%rdx), %xmm0
	movdqu 16(%rdx), %xmm1
	movdqu 32(%rdx), %xmm2
	movdqu 48(%rdx), %xmm3
	movdqu 64(%rdx), %xmm4
	movdqu 80(%rdx), %xmm5
	movdqu 96(%rdx), %xmm6
	movdqu 112(%rdx), %xmm7
	subq $8, %rsp
	pushq 64(%r13)
	pushq 56(%r13)
	pushq 48(%r13)
	movq 0(%r13), %rdi
	movq 8(%r13), %rsi
	movq 16(%r13), %rdx
	movq 24(%r13), %rcx
	movq 32(%r13), %r8
	movq 40(%r13), %r9
	call *%r12
	addq $32, %rsp
	movdqu %xmm0, 0(%r14)
	movdqu %xmm1, 16(%r14)
	movdqu %xmm2, 32(%r14)
	movdqu %xmm3, 48(%r14)
	movdqu %xmm4, 64(%r14)
	movdqu %xmm5, 80(%r14)
	movdqu %xmm6, 96(%r14)
	movdqu %xmm7, 112(%r14)
	popq %r14
	popq %r13
	popq %r12
	popq %rbx
	popq %rbp
	.cfi_def_cfa %rsp, 8
	ret
	.cfi_endproc
	.size qel_test_xmm_probe, .-qel_test_xmm_probe
	.previous
)");

namespace qel::test {

uint32_t call_with_xmm_probe(const void* fn, const uint64_t (&args)[9], const xmm_values& in, xmm_values& out) {
  return qel_test_xmm_probe(fn, args, &in, &out);
}

}  // namespace qel::test

#endif
