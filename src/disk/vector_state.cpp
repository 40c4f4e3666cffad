#include "disk/vector_state.h"

#if defined(__x86_64__) && defined(__ELF__)

extern "C" {
void qel_disk_save_xmm0_7(void* area) noexcept __attribute__((visibility("hidden")));
void qel_disk_restore_xmm0_7(const void* area) noexcept __attribute__((visibility("hidden")));
uint32_t qel_disk_call_with_xmm0_7_saved(qel::disk::vector_state_body body, void* argument) noexcept
    __attribute__((visibility("hidden")));
uint32_t qel_disk_call_with_fxsave(qel::disk::vector_state_body body, void* argument) noexcept
    __attribute__((visibility("hidden")));
}

// System V x86-64: area in %rdi; body in %rdi and its argument in %rsi.
asm(R"(
	.text
	.p2align 4
	.globl qel_disk_save_xmm0_7
	.hidden qel_disk_save_xmm0_7
	.type qel_disk_save_xmm0_7, @function
qel_disk_save_xmm0_7:
	.cfi_startproc
	endbr64
	movdqa %xmm0, 0(%rdi)
	movdqa %xmm1, 16(%rdi)
	movdqa %xmm2, 32(%rdi)
	movdqa %xmm3, 48(%rdi)
	movdqa %xmm4, 64(%rdi)
	movdqa %xmm5, 80(%rdi)
	movdqa %xmm6, 96(%rdi)
	movdqa %xmm7, 112(%rdi)
	ret
	.cfi_endproc
	.size qel_disk_save_xmm0_7, .-qel_disk_save_xmm0_7

	.p2align 4
	.globl qel_disk_restore_xmm0_7
	.hidden qel_disk_restore_xmm0_7
	.type qel_disk_restore_xmm0_7, @function
qel_disk_restore_xmm0_7:
	.cfi_startproc
	endbr64
	movdqa 0(%rdi), %xmm0
	movdqa 16(%rdi), %xmm1
	movdqa 32(%rdi), %xmm2
	movdqa 48(%rdi), %xmm3
	movdqa 64(%rdi), %xmm4
	movdqa 80(%rdi), %xmm5
	movdqa 96(%rdi), %xmm6
	movdqa 112(%rdi), %xmm7
	ret
	.cfi_endproc
	.size qel_disk_restore_xmm0_7, .-qel_disk_restore_xmm0_7

	.p2align 4
	.globl qel_disk_call_with_xmm0_7_saved
	.hidden qel_disk_call_with_xmm0_7_saved
	.type qel_disk_call_with_xmm0_7_saved, @function
qel_disk_call_with_xmm0_7_saved:
	.cfi_startproc
	endbr64
	pushq %rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq %rsp, %rbp
	.cfi_def_cfa_register %rbp
	subq $128, %rsp
	andq $-16, %rsp
	movdqa %xmm0, 0(%rsp)
	movdqa %xmm1, 16(%rsp)
	movdqa %xmm2, 32(%rsp)
	movdqa %xmm3, 48(%rsp)
	movdqa %xmm4, 64(%rsp)
	movdqa %xmm5, 80(%rsp)
	movdqa %xmm6, 96(%rsp)
	movdqa %xmm7, 112(%rsp)
	movq %rdi, %rax
	movq %rsi, %rdi
	call *%rax
	movdqa 0(%rsp), %xmm0
	movdqa 16(%rsp), %xmm1
	movdqa 32(%rsp), %xmm2
	movdqa 48(%rsp), %xmm3
	movdqa 64(%rsp), %xmm4
	movdqa 80(%rsp), %xmm5
	movdqa 96(%rsp), %xmm6
	movdqa 112(%rsp), %xmm7
	leave
	.cfi_def_cfa %rsp, 8
	ret
	.cfi_endproc
	.size qel_disk_call_with_xmm0_7_saved, .-qel_disk_call_with_xmm0_7_saved

	.p2align 4
	.globl qel_disk_call_with_fxsave
	.hidden qel_disk_call_with_fxsave
	.type qel_disk_call_with_fxsave, @function
qel_disk_call_with_fxsave:
	.cfi_startproc
	endbr64
	pushq %rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq %rsp, %rbp
	.cfi_def_cfa_register %rbp
	subq $512, %rsp
	andq $-16, %rsp
	fxsave64 (%rsp)
	movq %rdi, %rax
	movq %rsi, %rdi
	call *%rax
	fxrstor64 (%rsp)
	leave
	.cfi_def_cfa %rsp, 8
	ret
	.cfi_endproc
	.size qel_disk_call_with_fxsave, .-qel_disk_call_with_fxsave
	.previous
)");

namespace qel::disk {

void save_vector_state(vector_save_area& area) noexcept { qel_disk_save_xmm0_7(&area); }
void restore_vector_state(const vector_save_area& area) noexcept { qel_disk_restore_xmm0_7(&area); }
uint32_t call_with_vector_state_saved(vector_state_body body, void* argument) noexcept {
  return qel_disk_call_with_xmm0_7_saved(body, argument);
}
uint32_t call_with_fpu_state_saved(vector_state_body body, void* argument) noexcept {
  return qel_disk_call_with_fxsave(body, argument);
}

}  // namespace qel::disk

#else

// Without XMM registers there is nothing to keep.
namespace qel::disk {

void save_vector_state(vector_save_area&) noexcept {}
void restore_vector_state(const vector_save_area&) noexcept {}
uint32_t call_with_vector_state_saved(vector_state_body body, void* argument) noexcept { return body(argument); }
uint32_t call_with_fpu_state_saved(vector_state_body body, void* argument) noexcept { return body(argument); }

}  // namespace qel::disk

#endif
