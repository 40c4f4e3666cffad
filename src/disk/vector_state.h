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
// of its own frame and keeps the save area above them. After the body it zeroes
// QEL_DISK_XMM_SCRUB_BYTES of stack below its call (the body's frames: round-key
// copies and spills of compiled code); with KEEP_VECTOR_STATE set it calls the body
// the same way and zeroes XMM0-15 after it.
#define QEL_DISK_XMM_SCRUB_BYTES 2048
#define QEL_DISK_VECTOR_STATE_FLAGS_TEST_(name, body, flags_arg)             \
  ".if " #flags_arg " == 6\n\ttestb $1, %r9b\n\t.elseif " #flags_arg         \
  " == 7\n\ttestb $1, 8(%rsp)\n\t"                                           \
  ".elseif " #flags_arg " == 8\n\ttestb $1, 16(%rsp)\n\t.elseif " #flags_arg \
  " == 9\n\ttestb $1, 24(%rsp)\n\t"                                          \
  ".else\n\t.error \"flags must be argument 6 to 9\"\n\t.endif\n\tjnz .L" #name "_keep\n\t"

#define QEL_DISK_XMM_COPY_ARGS_(body_args)                                    \
  ".if " #body_args                                                           \
  " > 9\n\t.error \"at most nine arguments\"\n\t.endif\n\t"                   \
  ".irp n,6,7,8\n\t.if " #body_args                                           \
  " > \\n\n\tmovq 16+8*(\\n-6)(%rbp), %rax\n\tmovq %rax, 8*(\\n-6)(%rsp)\n\t" \
  ".endif\n\t.endr\n\t"
// Zeroes the scrub bytes below %rsp (16-byte aligned) with XMM0, from the top down,
// with %rsp moved below them meanwhile (so that no store lands below the stack
// pointer); uses %rcx and %rdx, keeps %rax.
#define QEL_DISK_XMM_SCRUB_ \
  "pxor %xmm0, %xmm0\n\tmovq %rsp, %rcx\n\tsubq $" QEL_ASM_STRINGIFY(QEL_DISK_XMM_SCRUB_BYTES) ", %rsp\n\tmovl $" \
      QEL_ASM_STRINGIFY(QEL_DISK_XMM_SCRUB_BYTES) "/16, %edx\n1:\n\tsubq $16, %rcx\n\tmovdqa %xmm0, (%rcx)\n\tdecl "   \
                                                  "%edx\n\tjnz 1b\n\taddq $" QEL_ASM_STRINGIFY(QEL_DISK_XMM_SCRUB_BYTES) ", %rsp\n\t"

#define QEL_DISK_VECTOR_STATE_THUNK_(name, body, body_args, flag_test)                                       \
  asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(name) flag_test                                              \
      ".cfi_remember_state\n\tpushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\tmovq %rsp, "  \
      "%rbp\n\t"                                                                                             \
      ".cfi_def_cfa_register %rbp\n\tsubq $160, %rsp\n\tandq $-16, %rsp\n\t"                                 \
      "movdqa %xmm0, 32(%rsp)\n\tmovdqa %xmm1, 48(%rsp)\n\tmovdqa %xmm2, 64(%rsp)\n\tmovdqa %xmm3, "         \
      "80(%rsp)\n\t"                                                                                         \
      "movdqa %xmm4, 96(%rsp)\n\tmovdqa %xmm5, 112(%rsp)\n\tmovdqa %xmm6, 128(%rsp)\n\tmovdqa %xmm7, "       \
      "144(%rsp)\n\t" QEL_DISK_XMM_COPY_ARGS_(body_args) "call " QEL_ASM_NAME(                               \
          body) "\n\t" QEL_DISK_XMM_SCRUB_                                                                   \
                "movdqa 32(%rsp), %xmm0\n\tmovdqa 48(%rsp), %xmm1\n\t"                                       \
                "movdqa 64(%rsp), %xmm2\n\tmovdqa 80(%rsp), %xmm3\n\tmovdqa 96(%rsp), %xmm4\n\tmovdqa "      \
                "112(%rsp), %xmm5\n\t"                                                                       \
                "movdqa 128(%rsp), %xmm6\n\tmovdqa 144(%rsp), %xmm7\n\t"                                     \
                "leave\n\t.cfi_def_cfa %rsp, 8\n\tret\n.L" #name                                             \
                "_keep:\n\t.cfi_restore_state\n\t"                                                           \
                "pushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\tmovq %rsp, %rbp\n\t"       \
                ".cfi_def_cfa_register %rbp\n\tsubq $32, %rsp\n\tandq $-16, "                                \
                "%rsp\n\t" QEL_DISK_XMM_COPY_ARGS_(body_args) "call " QEL_ASM_NAME(                          \
                    body) "\n\t" QEL_DISK_XMM_SCRUB_                                                         \
                          ".irp r,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\tpxor %xmm\\r, %xmm\\r\n\t.endr\n\t" \
                          "leave\n\t.cfi_def_cfa %rsp, 8\n\tret\n\t" QEL_ASM_FUNCTION_END(name)              \
                              QEL_ASM_TEXT_END)

#elif defined(__i386__) && (defined(__ELF__) || defined(_WIN32))
#define QEL_DISK_HAS_VECTOR_STATE_ENTRY 1

// i686 cdecl: every argument on the stack, argument n at 4n(%esp) on entry; the
// caller removes them. The thunk copies body's arguments to the bottom of its own
// 16-byte aligned frame (36 bytes at most) and keeps the save area at 48 above them.
// With eight vector registers the compiled bodies spill round keys to their frames,
// so after the body the thunk zeroes QEL_DISK_I686_SCRUB_BYTES of stack below its
// call, from the top down (the order in which a Windows stack commits its pages);
// with KEEP_VECTOR_STATE set it calls the body the same way and zeroes XMM0-7 after.
#define QEL_DISK_I686_SCRUB_BYTES 3072
#define QEL_DISK_VECTOR_STATE_FLAGS_TEST_(name, body, flags_arg) \
  "testb $1, 4*" #flags_arg "(%esp)\n\tjnz .L" #name "_keep\n\t"

#define QEL_DISK_VECTOR_STATE_COPY_ARGS_(body_args)   \
  ".irp n,0,1,2,3,4,5,6,7,8\n\t.if " #body_args       \
  " > \\n\n\tmovl 8+4*\\n(%ebp), %eax\n\tmovl %eax, " \
  "4*\\n(%esp)\n\t.endif\n\t.endr\n\t"
// Zeroes the scrub bytes below %esp (16-byte aligned) with XMM0, %esp moved below
// them meanwhile; uses %ecx, %edx.
#define QEL_DISK_I686_SCRUB_ \
  "pxor %xmm0, %xmm0\n\tmovl %esp, %ecx\n\tsubl $" QEL_ASM_STRINGIFY(QEL_DISK_I686_SCRUB_BYTES) ", %esp\n\tmovl $" \
      QEL_ASM_STRINGIFY(QEL_DISK_I686_SCRUB_BYTES) "/16, %edx\n1:\n\tsubl $16, %ecx\n\tmovdqa %xmm0, (%ecx)\n\tdecl "   \
                                                   "%edx\n\tjnz 1b\n\taddl $" QEL_ASM_STRINGIFY(QEL_DISK_I686_SCRUB_BYTES) ", %esp\n\t"
// The KEEP_VECTOR_STATE path: the body, the scrub, the vector registers zeroed
// (`zero`); the result at 40.
#define QEL_DISK_I686_KEEP_PATH_(name, body, body_args, pre, zero)                                        \
  ".L" #name                                                                                              \
  "_keep:\n\t.cfi_restore_state\n\t"                                                                      \
  "pushl %ebp\n\t.cfi_def_cfa_offset 8\n\t.cfi_offset %ebp, -8\n\tmovl %esp, %ebp\n\t"                    \
  ".cfi_def_cfa_register %ebp\n\tsubl $48, %esp\n\tandl $-16, %esp\n\t" QEL_DISK_VECTOR_STATE_COPY_ARGS_( \
      body_args) pre                                                                                      \
      "call " QEL_ASM_NAME(body) "\n\tmovl %eax, 40(%esp)\n\t" QEL_DISK_I686_SCRUB_ zero                  \
                                 "movl 40(%esp), %eax\n\tleave\n\t.cfi_def_cfa %esp, 4\n\tret\n\t"
#define QEL_DISK_I686_ZERO_XMM_                                                                      \
  "pxor %xmm1, %xmm1\n\tpxor %xmm2, %xmm2\n\tpxor %xmm3, %xmm3\n\tpxor %xmm4, %xmm4\n\tpxor %xmm5, " \
  "%xmm5\n\tpxor %xmm6, %xmm6\n\tpxor %xmm7, %xmm7\n\t"

#define QEL_DISK_VECTOR_STATE_THUNK_(name, body, body_args, flag_test)                                    \
  asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(name) flag_test                                           \
      ".if " #body_args                                                                                   \
      " > 9\n\t.error \"at most nine arguments\"\n\t.endif\n\t"                                           \
      ".cfi_remember_state\n\tpushl %ebp\n\t.cfi_def_cfa_offset 8\n\t.cfi_offset %ebp, -8\n\tmovl %esp, " \
      "%ebp\n\t"                                                                                          \
      ".cfi_def_cfa_register %ebp\n\tsubl $176, %esp\n\tandl $-16, %esp\n\t"                              \
      "movdqa %xmm0, 48(%esp)\n\tmovdqa %xmm1, 64(%esp)\n\tmovdqa %xmm2, 80(%esp)\n\tmovdqa %xmm3, "      \
      "96(%esp)\n\t"                                                                                      \
      "movdqa %xmm4, 112(%esp)\n\tmovdqa %xmm5, 128(%esp)\n\tmovdqa %xmm6, 144(%esp)\n\tmovdqa %xmm7, "   \
      "160(%esp)\n\t" QEL_DISK_VECTOR_STATE_COPY_ARGS_(body_args) "call " QEL_ASM_NAME(                   \
          body) "\n\tmovl %eax, 40(%esp)\n\t" QEL_DISK_I686_SCRUB_                                        \
                "movdqa 48(%esp), %xmm0\n\tmovdqa 64(%esp), %xmm1\n\t"                                    \
                "movdqa 80(%esp), %xmm2\n\tmovdqa 96(%esp), %xmm3\n\tmovdqa 112(%esp), %xmm4\n\tmovdqa "  \
                "128(%esp), %xmm5\n\t"                                                                    \
                "movdqa 144(%esp), %xmm6\n\tmovdqa 160(%esp), %xmm7\n\tmovl 40(%esp), %eax\n\t"           \
                "leave\n\t.cfi_def_cfa %esp, 4\n\tret\n\t" QEL_DISK_I686_KEEP_PATH_(                      \
                    name, body, body_args, "", QEL_DISK_I686_ZERO_XMM_) QEL_ASM_FUNCTION_END(name)        \
                    QEL_ASM_TEXT_END)

#else
#define QEL_DISK_HAS_VECTOR_STATE_ENTRY 0
#endif

// The full-width form, for processors with AVX. On x86-64 it keeps every vector
// register the body can change at its full width, by plain moves into a 64-byte
// aligned area on the thunk's stack: ZMM0-31 and the mask registers K0-7 (64 or 16
// bits, as AVX-512BW is there or not) where the
// system keeps AVX-512 state, YMM0-15 elsewhere (qel_disk_zmm_state says which;
// wide_vector_state_available() sets it). Nothing else changes: the bodies are
// integer vector code and the C library's copies, which leave MXCSR and the x87
// state alone. A full XSAVE of the AVX-512 state cost more than the one-sector call
// itself. Then VZEROUPPER, so that legacy-SSE bodies never run with a dirty upper
// state and 256-bit bodies may use every register; after the body the registers
// come back. With KEEP_VECTOR_STATE set the caller has saved the state itself:
// VZEROUPPER, the body, and every vector register zeroed on return, so that no
// round key stays behind in them. Either way the thunk zeroes the `scrub` bytes of
// stack below its call of the body once the body has returned (what the body's
// frames held: round-key copies, spills); each body's entry states how deep it goes.
// The i686 form saves the SSE, AVX and AVX-512 state by XSAVE (components 1, 2, 5,
// 6 and 7 of Intel SDM vol. 1, 13.1) at the offsets of the standard format, which
// wide_vector_state_available() checks; XRSTOR refuses a header whose reserved bytes
// are not zero, so the thunk clears the header first (with integer stores: no vector
// register may change before the save).
#define QEL_DISK_WIDE_STATE_AREA_BYTES 2688
#define QEL_DISK_WIDE_STATE_MASK "$0xE6"
/// Stack the full-width thunks zero below their call of the body, unless an entry
/// says otherwise (QEL_DISK_WIDE_STATE_ENTRY_DEEP): a multiple of 64.
#define QEL_DISK_WIDE_STATE_SCRUB_BYTES 2048

#if defined(__x86_64__) && defined(__ELF__)
#define QEL_DISK_HAS_WIDE_STATE_ENTRY 1

extern "C" {
/// Where the system keeps AVX-512 state (ZMM and mask registers): 2 with AVX-512BW
/// (64-bit masks), 1 without; else 0.
extern unsigned char qel_disk_zmm_state __attribute__((visibility("hidden")));
}

#define QEL_DISK_WIDE_STATE_FLAGS_TEST_(name, body, flags_arg)               \
  ".if " #flags_arg " == 6\n\ttestb $1, %r9b\n\t.elseif " #flags_arg         \
  " == 7\n\ttestb $1, 8(%rsp)\n\t"                                           \
  ".elseif " #flags_arg " == 8\n\ttestb $1, 16(%rsp)\n\t.elseif " #flags_arg \
  " == 9\n\ttestb $1, 24(%rsp)\n\t"                                          \
  ".else\n\t.error \"flags must be argument 6 to 9\"\n\t.endif\n\tjnz .L" #name "_keep\n\t"

#define QEL_DISK_WIDE_STATE_IF_ZMM_(name, tag) \
  "cmpb $0, " QEL_ASM_NAME(qel_disk_zmm_state) "(%rip)\n\tje .L" #name "_" #tag "\n\t"
// The frame's body arguments at 0, the result at 32; copies arguments 7 to 9.
#define QEL_DISK_WIDE_STATE_CALL_(body, body_args)                   \
  ".if " #body_args                                                  \
  " > 9\n\t.error \"at most nine arguments\"\n\t.endif\n\t"          \
  ".if " #body_args                                                  \
  " > 6\n\tmovq 16(%rbp), %rax\n\tmovq %rax, 0(%rsp)\n\t.endif\n\t"  \
  ".if " #body_args                                                  \
  " > 7\n\tmovq 24(%rbp), %rax\n\tmovq %rax, 8(%rsp)\n\t.endif\n\t"  \
  ".if " #body_args                                                  \
  " > 8\n\tmovq 32(%rbp), %rax\n\tmovq %rax, 16(%rsp)\n\t.endif\n\t" \
  "vzeroupper\n\tcall " QEL_ASM_NAME(body) "\n\tmovl %eax, 32(%rsp)\n\t"
// Zeroes the scrub bytes below %rsp (64-byte aligned), with ZMM0 or YMM0, %rsp moved
// below them meanwhile; uses %rax and %rcx.
#define QEL_DISK_WIDE_STATE_SCRUB_(name, tag, scrub)                                                         \
  ".if (" #scrub                                                                                             \
  ") % 64\n\t.error \"the scrub depth must be a multiple of 64\"\n\t.endif\n\t"                              \
  "vpxor %xmm0, %xmm0, %xmm0\n\tsubq $(" #scrub "), %rsp\n\tmovq %rsp, %rax\n\tleaq (" #scrub                \
  ")(%rsp), %rcx\n\t" QEL_DISK_WIDE_STATE_IF_ZMM_(                                                           \
      name, tag##_y) ".L" #name "_" #tag                                                                     \
                     "_z:\n\tvmovdqa64 %zmm0, (%rax)\n\taddq $64, %rax\n\tcmpq %rcx, %rax\n\tjb .L" #name    \
                     "_" #tag "_z\n\tjmp .L" #name "_" #tag "_done\n.L" #name "_" #tag                       \
                     "_y:\n\tvmovdqa %ymm0, (%rax)\n\tvmovdqa %ymm0, 32(%rax)\n\taddq $64, %rax\n\tcmpq "    \
                     "%rcx, %rax\n\tjb .L" #name "_" #tag "_y\n.L" #name "_" #tag "_done:\n\taddq $(" #scrub \
                     "), %rsp\n\t"
#define QEL_DISK_ZMM_ALL_(op)                                                                           \
  ".irp r,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n\t" op \
  "\n\t.endr\n\t"
#define QEL_DISK_YMM_16_(op) ".irp r,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15\n\t" op "\n\t.endr\n\t"
#define QEL_DISK_K_8_(op) ".irp r,0,1,2,3,4,5,6,7\n\t" op "\n\t.endr\n\t"
// The mask registers at 64 bits with AVX-512BW (qel_disk_zmm_state 2), else at 16.
#define QEL_DISK_WIDE_STATE_MASKS_(name, tag, wide, narrow)                                              \
  "cmpb $2, " QEL_ASM_NAME(qel_disk_zmm_state) "(%rip)\n\tjne .L" #name "_" #tag "_w\n\t" QEL_DISK_K_8_( \
      wide) "jmp .L" #name "_" #tag "_done\n.L" #name "_" #tag                                           \
            "_w:\n\t" QEL_DISK_K_8_(narrow) ".L" #name "_" #tag "_done:\n\t"

// Frame: body's stack arguments at 0, the result at 32, the registers at 64 (64
// bytes apart), the masks at 2112.
#define QEL_DISK_WIDE_STATE_THUNK_(name, body, body_args, flag_test, scrub) \
  asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(name) flag_test                                                 \
      ".cfi_remember_state\n\tpushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\tmovq %rsp, %rbp\n\t" \
      ".cfi_def_cfa_register %rbp\n\tsubq $2240, %rsp\n\tandq $-64, %rsp\n\t" QEL_DISK_WIDE_STATE_IF_ZMM_(      \
          name, ysave) QEL_DISK_ZMM_ALL_("vmovdqa64 %zmm\\r, 64+64*\\r(%rsp)")                                  \
          QEL_DISK_WIDE_STATE_MASKS_(name, ks, "kmovq %k\\r, 2112+8*\\r(%rsp)", "kmovw %k\\r, 2112+8*\\r(%rsp)") "jmp .L" #name "_saved\n.L" #name                      \
      "_ysave:\n\t" QEL_DISK_YMM_16_("vmovdqa %ymm\\r, 64+64*\\r(%rsp)") ".L" #name                             \
      "_saved:\n\t" QEL_DISK_WIDE_STATE_CALL_(body, body_args) QEL_DISK_WIDE_STATE_SCRUB_(name, s, scrub)       \
          QEL_DISK_WIDE_STATE_IF_ZMM_(name, yload) QEL_DISK_ZMM_ALL_("vmovdqa64 64+64*\\r(%rsp), %zmm\\r")      \
              QEL_DISK_WIDE_STATE_MASKS_(name, kl, "kmovq 2112+8*\\r(%rsp), %k\\r", "kmovw 2112+8*\\r(%rsp), %k\\r") "jmp .L" #name "_loaded\n.L" #name                 \
      "_yload:\n\t" QEL_DISK_YMM_16_("vmovdqa 64+64*\\r(%rsp), %ymm\\r") ".L" #name                             \
      "_loaded:\n\tmovl 32(%rsp), %eax\n\tleave\n\t.cfi_def_cfa %rsp, 8\n\tret\n.L" #name "_keep:\n\t"          \
      ".cfi_restore_state\n\t"                                                                                   \
      "pushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\tmovq %rsp, %rbp\n\t"                    \
      ".cfi_def_cfa_register %rbp\n\tsubq $64, %rsp\n\tandq $-64, %rsp\n\t" QEL_DISK_WIDE_STATE_CALL_(          \
          body, body_args) QEL_DISK_WIDE_STATE_SCRUB_(name, k, scrub) "vzeroall\n\t" QEL_DISK_WIDE_STATE_IF_ZMM_( \
          name, kdone) ".irp r,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n\tvpxord %zmm\\r, %zmm\\r, "    \
                       "%zmm\\r\n\t.endr\n.L" #name "_kdone:\n\t"                                               \
      "movl 32(%rsp), %eax\n\tleave\n\t.cfi_def_cfa %rsp, 8\n\tret\n\t" QEL_ASM_FUNCTION_END(name)              \
          QEL_ASM_TEXT_END)

#elif defined(__i386__) && (defined(__ELF__) || defined(_WIN32))
#define QEL_DISK_HAS_WIDE_STATE_ENTRY 1

#define QEL_DISK_WIDE_STATE_FLAGS_TEST_(name, body, flags_arg) \
  "testb $1, 4*" #flags_arg "(%esp)\n\tjnz .L" #name "_keep\n\t"

#define QEL_DISK_WIDE_STATE_ZERO_(offset) "movl $0, " #offset "(%esp)\n\t"

// Frame: body's arguments at 0, the result at 40, the XSAVE area at 64. The stack
// below the body is zeroed as in the XMM0-7 form (QEL_DISK_I686_SCRUB_BYTES; the
// entries' own depths are an x86-64 matter), and with KEEP_VECTOR_STATE set every
// vector register is zeroed after the body.
#define QEL_DISK_WIDE_STATE_THUNK_(name, body, body_args, flag_test, scrub) \
  asm(QEL_ASM_TEXT_BEGIN QEL_ASM_FUNCTION_BEGIN(name) flag_test                                                                                                                                                                                               \
      ".if " #body_args                                                                                                                                                                                                                                       \
      " > 9\n\t.error \"at most nine arguments\"\n\t.endif\n\t"                                                                                                                                                                                               \
      ".cfi_remember_state\n\tpushl %ebp\n\t.cfi_def_cfa_offset 8\n\t.cfi_offset %ebp, -8\n\tmovl %esp, "                                                                                                                                                     \
      "%ebp\n\t"                                                                                                                                                                                                                                              \
      ".cfi_def_cfa_register %ebp\n\tsubl $2816, %esp\n\tandl $-64, %esp\n\t" QEL_DISK_WIDE_STATE_ZERO_(576) QEL_DISK_WIDE_STATE_ZERO_(580) QEL_DISK_WIDE_STATE_ZERO_(                                                                                        \
          584) QEL_DISK_WIDE_STATE_ZERO_(588) QEL_DISK_WIDE_STATE_ZERO_(592) QEL_DISK_WIDE_STATE_ZERO_(596) QEL_DISK_WIDE_STATE_ZERO_(600) QEL_DISK_WIDE_STATE_ZERO_(604)                                                                                     \
          QEL_DISK_WIDE_STATE_ZERO_(608) QEL_DISK_WIDE_STATE_ZERO_(612) QEL_DISK_WIDE_STATE_ZERO_(616) QEL_DISK_WIDE_STATE_ZERO_(620) QEL_DISK_WIDE_STATE_ZERO_(624) QEL_DISK_WIDE_STATE_ZERO_(628) QEL_DISK_WIDE_STATE_ZERO_(632) QEL_DISK_WIDE_STATE_ZERO_( \
              636) "movl " QEL_DISK_WIDE_STATE_MASK                                                                                                                                                                                                           \
                   ", %eax\n\txorl %edx, %edx\n\txsave "                                                                                                                                                                                                      \
                   "64(%esp)\n\tvzeroupper\n\t" QEL_DISK_VECTOR_STATE_COPY_ARGS_(                                                                                                                                                                             \
                       body_args) "call " QEL_ASM_NAME(body) "\n\tmovl %eax, "                                                                                                                                                                                \
                                                             "40(%esp)\n\t" QEL_DISK_I686_SCRUB_                                                                                                                                                              \
                                                             "movl " QEL_DISK_WIDE_STATE_MASK                                                                                                                                                                 \
                                                             ", %eax\n\txorl %edx, %edx\n\txrstor "                                                                                                                                                           \
                                                             "64(%esp)\n\t"                                                                                                                                                                                   \
                                                             "movl 40(%esp), %eax\n\tleave\n\t.cfi_def_cfa "                                                                                                                                                  \
                                                             "%esp, 4\n\tret\n\t" QEL_DISK_I686_KEEP_PATH_(                                                                                                                                                   \
                                                                 name, body, body_args, "vzeroupper\n\t",                                                                                                                                                     \
                                                                 "vzeroall\n\t") QEL_ASM_FUNCTION_END(name)                                                                                                                                                   \
                                                                 QEL_ASM_TEXT_END)

#else
#define QEL_DISK_HAS_WIDE_STATE_ENTRY 0
#endif

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
/// As QEL_DISK_VECTOR_STATE_ENTRY, keeping every vector register at full width
/// (see above) and zeroing QEL_DISK_WIDE_STATE_SCRUB_BYTES of stack below the body
/// after it. Only to be called where wide_vector_state_available() is true.
#define QEL_DISK_WIDE_STATE_ENTRY(name, body, body_args, flags_arg)                                         \
  QEL_DISK_WIDE_STATE_THUNK_(name, body, body_args, QEL_DISK_WIDE_STATE_FLAGS_TEST_(name, body, flags_arg), \
                             QEL_DISK_WIDE_STATE_SCRUB_BYTES)
/// The same for a body that may use up to stack_bytes (a multiple of 64) of stack.
#define QEL_DISK_WIDE_STATE_ENTRY_DEEP(name, body, body_args, flags_arg, stack_bytes)                       \
  QEL_DISK_WIDE_STATE_THUNK_(name, body, body_args, QEL_DISK_WIDE_STATE_FLAGS_TEST_(name, body, flags_arg), \
                             stack_bytes)

/// As QEL_DISK_WIDE_STATE_ENTRY for a function that saves and restores always.
#define QEL_DISK_WIDE_STATE_ALWAYS(name, body, body_args) \
  QEL_DISK_WIDE_STATE_THUNK_(name, body, body_args, "", QEL_DISK_WIDE_STATE_SCRUB_BYTES)
#define QEL_DISK_WIDE_STATE_ALWAYS_DEEP(name, body, body_args, stack_bytes) \
  QEL_DISK_WIDE_STATE_THUNK_(name, body, body_args, "", stack_bytes)
#endif

namespace qel::disk {
/// True when the full-width entry thunks may run here: the processor has AVX (so
/// the system saves YMM state and XSAVE exists) and the state components they save
/// lie inside their area at the standard offsets.
bool wide_vector_state_available() noexcept;
}  // namespace qel::disk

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
  QEL_DISK_VECTOR_STATE_THUNK_(name, body, body_args,                 \
                               QEL_DISK_VECTOR_STATE_FLAGS_TEST_(name, body, flags_arg))

/// As QEL_DISK_VECTOR_STATE_ENTRY for a function that saves and restores always.
#define QEL_DISK_VECTOR_STATE_ALWAYS(name, body, body_args) \
  QEL_DISK_VECTOR_STATE_THUNK_(name, body, body_args, "")
#endif

#endif
