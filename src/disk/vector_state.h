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

// How assembly in this library spells a C symbol and opens and closes a function,
// for the object formats it is built for: ELF (x86-64 and i686 Linux) and PE/COFF
// (i686 Windows, whose C names carry a leading underscore).
#define QEL_ASM_STRINGIFY_(x) #x
#define QEL_ASM_STRINGIFY(x) QEL_ASM_STRINGIFY_(x)
#define QEL_ASM_NAME(name) QEL_ASM_STRINGIFY(__USER_LABEL_PREFIX__) #name
#if defined(__ELF__)
#define QEL_ASM_TEXT_BEGIN ".pushsection .text\n\t"
#define QEL_ASM_TEXT_END ".popsection"
#define QEL_ASM_FUNCTION_BEGIN(name)                                                                      \
  ".p2align 4\n\t.globl " QEL_ASM_NAME(name) "\n\t.hidden " QEL_ASM_NAME(name) "\n\t.type " QEL_ASM_NAME( \
      name) ", @function\n" QEL_ASM_NAME(name) ":\n\t.cfi_startproc\n\t" QEL_ASM_ENDBR
#define QEL_ASM_FUNCTION_END(name) \
  ".cfi_endproc\n\t.size " QEL_ASM_NAME(name) ", .-" QEL_ASM_NAME(name) "\n\t"
/// Compiled functions that assembly calls by name: hidden, so the call needs no PLT.
#define QEL_ASM_CALLEE __attribute__((visibility("hidden")))
#if defined(__x86_64__)
#define QEL_ASM_ENDBR "endbr64\n\t"
#else
#define QEL_ASM_ENDBR "endbr32\n\t"
#endif
#elif defined(_WIN32)
// GCC emits top-level assembly before any function or data, so plain .text suffices.
#define QEL_ASM_TEXT_BEGIN ".text\n\t"
#define QEL_ASM_TEXT_END ".text"
#define QEL_ASM_FUNCTION_BEGIN(name)                                   \
  ".p2align 4\n\t.globl " QEL_ASM_NAME(name) "\n\t.def " QEL_ASM_NAME( \
      name) "; .scl 2; .type 32; .endef\n" QEL_ASM_NAME(name) ":\n\t.cfi_startproc\n\t"
#define QEL_ASM_FUNCTION_END(name) ".cfi_endproc\n\t"
#define QEL_ASM_CALLEE
#endif

#if defined(__x86_64__) && defined(__ELF__)
#define QEL_DISK_HAS_VECTOR_STATE_ENTRY 1

// System V x86-64: the first six integer arguments in registers, the rest on the
// stack above the return address. The thunk copies arguments 7 to 9 to the bottom
// of its own frame and keeps the save area above them.
#define QEL_DISK_VECTOR_STATE_FLAGS_TEST_(body, flags_arg)                   \
  ".if " #flags_arg " == 6\n\ttestb $1, %r9b\n\t.elseif " #flags_arg         \
  " == 7\n\ttestb $1, 8(%rsp)\n\t"                                           \
  ".elseif " #flags_arg " == 8\n\ttestb $1, 16(%rsp)\n\t.elseif " #flags_arg \
  " == 9\n\ttestb $1, 24(%rsp)\n\t"                                          \
  ".else\n\t.error \"flags must be argument 6 to 9\"\n\t.endif\n\tjnz " QEL_ASM_NAME(body) "\n\t"

#define QEL_DISK_VECTOR_STATE_THUNK_(name, body, body_args, flag_test) \
  asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(name) flag_test                                                 \
      ".if " #body_args " > 9\n\t.error \"at most nine arguments\"\n\t.endif\n\t"                              \
      "pushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\tmovq %rsp, %rbp\n\t"                     \
      ".cfi_def_cfa_register %rbp\n\tsubq $160, %rsp\n\tandq $-16, %rsp\n\t"                                     \
      "movdqa %xmm0, 32(%rsp)\n\tmovdqa %xmm1, 48(%rsp)\n\tmovdqa %xmm2, 64(%rsp)\n\tmovdqa %xmm3, 80(%rsp)\n\t"  \
      "movdqa %xmm4, 96(%rsp)\n\tmovdqa %xmm5, 112(%rsp)\n\tmovdqa %xmm6, 128(%rsp)\n\tmovdqa %xmm7, 144(%rsp)\n\t" \
      ".if " #body_args " > 6\n\tmovq 16(%rbp), %rax\n\tmovq %rax, 0(%rsp)\n\t.endif\n\t"                        \
      ".if " #body_args " > 7\n\tmovq 24(%rbp), %rax\n\tmovq %rax, 8(%rsp)\n\t.endif\n\t"                        \
      ".if " #body_args " > 8\n\tmovq 32(%rbp), %rax\n\tmovq %rax, 16(%rsp)\n\t.endif\n\t"                       \
      "call " QEL_ASM_NAME(body) "\n\tmovdqa 32(%rsp), %xmm0\n\tmovdqa 48(%rsp), %xmm1\n\t"                     \
      "movdqa 64(%rsp), %xmm2\n\tmovdqa 80(%rsp), %xmm3\n\tmovdqa 96(%rsp), %xmm4\n\tmovdqa 112(%rsp), %xmm5\n\t" \
      "movdqa 128(%rsp), %xmm6\n\tmovdqa 144(%rsp), %xmm7\n\t"                                                   \
      "leave\n\t.cfi_def_cfa %rsp, 8\n\tret\n\t" QEL_ASM_FUNCTION_END(name) QEL_ASM_TEXT_END)

#elif defined(__i386__) && (defined(__ELF__) || defined(_WIN32))
#define QEL_DISK_HAS_VECTOR_STATE_ENTRY 1

// i686 cdecl: every argument on the stack, argument n at 4n(%esp) on entry; the
// caller removes them. The thunk copies body's arguments to the bottom of its own
// 16-byte aligned frame (36 bytes at most) and keeps the save area at 48 above them.
#define QEL_DISK_VECTOR_STATE_FLAGS_TEST_(body, flags_arg) \
  "testb $1, 4*" #flags_arg "(%esp)\n\tjnz " QEL_ASM_NAME(body) "\n\t"

#define QEL_DISK_VECTOR_STATE_COPY_ARG_(n, body_args) \
  ".if " #body_args " > " #n "\n\tmovl 8+4*" #n "(%ebp), %eax\n\tmovl %eax, 4*" #n "(%esp)\n\t.endif\n\t"

#define QEL_DISK_VECTOR_STATE_THUNK_(name, body, body_args, flag_test) \
  asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(name) flag_test                                                   \
      ".if " #body_args " > 9\n\t.error \"at most nine arguments\"\n\t.endif\n\t"                                \
      "pushl %ebp\n\t.cfi_def_cfa_offset 8\n\t.cfi_offset %ebp, -8\n\tmovl %esp, %ebp\n\t"                        \
      ".cfi_def_cfa_register %ebp\n\tsubl $176, %esp\n\tandl $-16, %esp\n\t"                                      \
      "movdqa %xmm0, 48(%esp)\n\tmovdqa %xmm1, 64(%esp)\n\tmovdqa %xmm2, 80(%esp)\n\tmovdqa %xmm3, 96(%esp)\n\t"   \
      "movdqa %xmm4, 112(%esp)\n\tmovdqa %xmm5, 128(%esp)\n\tmovdqa %xmm6, 144(%esp)\n\tmovdqa %xmm7, 160(%esp)\n\t" \
      QEL_DISK_VECTOR_STATE_COPY_ARG_(0, body_args) QEL_DISK_VECTOR_STATE_COPY_ARG_(1, body_args)                 \
      QEL_DISK_VECTOR_STATE_COPY_ARG_(2, body_args) QEL_DISK_VECTOR_STATE_COPY_ARG_(3, body_args)                 \
      QEL_DISK_VECTOR_STATE_COPY_ARG_(4, body_args) QEL_DISK_VECTOR_STATE_COPY_ARG_(5, body_args)                 \
      QEL_DISK_VECTOR_STATE_COPY_ARG_(6, body_args) QEL_DISK_VECTOR_STATE_COPY_ARG_(7, body_args)                 \
      QEL_DISK_VECTOR_STATE_COPY_ARG_(8, body_args)                                                               \
      "call " QEL_ASM_NAME(body) "\n\tmovdqa 48(%esp), %xmm0\n\tmovdqa 64(%esp), %xmm1\n\t"                       \
      "movdqa 80(%esp), %xmm2\n\tmovdqa 96(%esp), %xmm3\n\tmovdqa 112(%esp), %xmm4\n\tmovdqa 128(%esp), %xmm5\n\t" \
      "movdqa 144(%esp), %xmm6\n\tmovdqa 160(%esp), %xmm7\n\t"                                                    \
      "leave\n\t.cfi_def_cfa %esp, 4\n\tret\n\t" QEL_ASM_FUNCTION_END(name) QEL_ASM_TEXT_END)

#else
#define QEL_DISK_HAS_VECTOR_STATE_ENTRY 0
#endif

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY
/// Defines, at namespace scope, the entry thunk `name`: an extern "C" function with
/// the platform's C calling convention whose arguments are integers or pointers of
/// at most pointer size (declare it yourself). The thunk saves XMM0 to XMM7 in a
/// 128-byte aligned area on its stack, calls `body` with the first `body_args` (0 to
/// 9) of its own arguments, restores XMM0 to XMM7 and returns body's result. When
/// bit 0 (KEEP_VECTOR_STATE) of its argument number `flags_arg` (counted from 1; 6
/// to 9 on x86-64) is set, it jumps straight to body instead. `body` must be an
/// extern "C" function declared QEL_ASM_CALLEE.
#define QEL_DISK_VECTOR_STATE_ENTRY(name, body, body_args, flags_arg) \
  QEL_DISK_VECTOR_STATE_THUNK_(name, body, body_args, QEL_DISK_VECTOR_STATE_FLAGS_TEST_(body, flags_arg))

/// As QEL_DISK_VECTOR_STATE_ENTRY for a function that saves and restores always.
#define QEL_DISK_VECTOR_STATE_ALWAYS(name, body, body_args) \
  QEL_DISK_VECTOR_STATE_THUNK_(name, body, body_args, "")
#endif

#endif
