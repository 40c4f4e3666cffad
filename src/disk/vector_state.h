// Saving and restoring the caller's XMM0 to XMM7 around a disk table function.
//
// The disk-encryption software may call table functions at points where it has not
// saved the processor's vector registers; a function that uses them puts XMM0 to XMM7
// back before it returns unless the caller passed KEEP_VECTOR_STATE. Compiled code
// cannot promise this by itself (the compiler uses XMM registers for copies and
// arguments anywhere in a function), so the save and the restore happen in small
// assembly entry thunks that run before and after every compiled instruction of the
// function: QEL_DISK_VECTOR_STATE_ENTRY below defines one.
#ifndef QEL_DISK_VECTOR_STATE_H
#define QEL_DISK_VECTOR_STATE_H

#include <cstdint>

namespace qel::disk {

/// The 128-byte, 16-byte aligned save area for XMM0 to XMM7.
struct alignas(16) vector_save_area {
  uint8_t xmm[8][16];
};

/// Stores XMM0 to XMM7 into area / loads them back from it. Leaf functions that touch
/// no other vector register; what the calling compiled code does with XMM registers
/// before and after them is not covered (use an entry thunk for that).
void save_vector_state(vector_save_area& area) noexcept;
void restore_vector_state(const vector_save_area& area) noexcept;

/// Calls body(argument) with XMM0 to XMM7 saved before the call and restored after it;
/// returns body's result.
using vector_state_body = uint32_t (*)(void* argument);
uint32_t call_with_vector_state_saved(vector_state_body body, void* argument) noexcept;

/// Calls body(argument) with the complete x87/MMX/SSE register state (FXSAVE) saved
/// before the call and restored after it; returns body's result.
uint32_t call_with_fpu_state_saved(vector_state_body body, void* argument) noexcept;

}  // namespace qel::disk

#if defined(__x86_64__) && defined(__ELF__)
#define QEL_DISK_HAS_VECTOR_STATE_ENTRY 1

/// Defines, at namespace scope, the entry thunk `name` (an extern "C" function with
/// exactly the signature of `body`; declare it yourself) for the System V x86-64
/// calling convention. The thunk saves XMM0 to XMM7 in a 128-byte aligned area on its
/// stack, calls `body` with the same arguments (copying its `stack_args` arguments
/// beyond the sixth, 0 to 3), restores XMM0 to XMM7 and returns body's result.
/// `flags` names where the thunk finds the flags argument, as an assembler operand
/// string: "%r9b" for a sixth argument, "16(%rsp)" for the eighth, "24(%rsp)" for
/// the ninth; when its KEEP_VECTOR_STATE bit is set the thunk jumps straight to body.
/// `body` must be an extern "C" function with hidden visibility.
#define QEL_DISK_VECTOR_STATE_ENTRY(name, body, stack_args, flags) \
  QEL_DISK_VECTOR_STATE_THUNK_(name, body, stack_args, "testb $1, " flags "\n\tjnz " #body "\n\t")

/// As QEL_DISK_VECTOR_STATE_ENTRY for a function that saves and restores always.
#define QEL_DISK_VECTOR_STATE_ALWAYS(name, body, stack_args) QEL_DISK_VECTOR_STATE_THUNK_(name, body, stack_args, "")

#define QEL_DISK_VECTOR_STATE_THUNK_(name, body, stack_args, flag_test)                                         \
  asm(".text\n\t.p2align 4\n\t.globl " #name "\n\t.hidden " #name "\n\t.type " #name ", @function\n" #name          \
      ":\n\t.cfi_startproc\n\tendbr64\n\t" flag_test                                                               \
      "pushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\tmovq %rsp, %rbp\n\t"                       \
      ".cfi_def_cfa_register %rbp\n\tsubq $160, %rsp\n\tandq $-16, %rsp\n\t"                                       \
      "movdqa %xmm0, 32(%rsp)\n\tmovdqa %xmm1, 48(%rsp)\n\tmovdqa %xmm2, 64(%rsp)\n\tmovdqa %xmm3, 80(%rsp)\n\t"    \
      "movdqa %xmm4, 96(%rsp)\n\tmovdqa %xmm5, 112(%rsp)\n\tmovdqa %xmm6, 128(%rsp)\n\tmovdqa %xmm7, 144(%rsp)\n\t" \
      ".if " #stack_args " > 0\n\tmovq 16(%rbp), %rax\n\tmovq %rax, 0(%rsp)\n\t.endif\n\t"                          \
      ".if " #stack_args " > 1\n\tmovq 24(%rbp), %rax\n\tmovq %rax, 8(%rsp)\n\t.endif\n\t"                          \
      ".if " #stack_args " > 2\n\tmovq 32(%rbp), %rax\n\tmovq %rax, 16(%rsp)\n\t.endif\n\t"                         \
      "call " #body                                                                                                 \
      "\n\tmovdqa 32(%rsp), %xmm0\n\tmovdqa 48(%rsp), %xmm1\n\tmovdqa 64(%rsp), %xmm2\n\tmovdqa 80(%rsp), %xmm3\n\t" \
      "movdqa 96(%rsp), %xmm4\n\tmovdqa 112(%rsp), %xmm5\n\tmovdqa 128(%rsp), %xmm6\n\tmovdqa 144(%rsp), %xmm7\n\t" \
      "leave\n\t.cfi_def_cfa %rsp, 8\n\tret\n\t.cfi_endproc\n\t.size " #name ", .-" #name "\n\t.previous")
#else
#define QEL_DISK_HAS_VECTOR_STATE_ENTRY 0
#endif

#endif
