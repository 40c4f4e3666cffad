#include "disk/vector_state.h"

#if QEL_DISK_HAS_VECTOR_STATE_ENTRY

extern "C" {
// MOVDQA faults on an address that is not 16-byte aligned, so area must be aligned as
// vector_save_area is and hold 128 bytes.
void qel_disk_save_xmm0_7(void* area) noexcept QEL_ASM_CALLEE;
void qel_disk_restore_xmm0_7(const void* area) noexcept QEL_ASM_CALLEE;
// The save area sits in the wrapper's own frame, so nested calls do not share it. On i686 the
// frame is 144 bytes: 16 at the bottom for the outgoing argument, which keep the stack aligned,
// and 128 above. The reload there goes through ECX because EAX already holds body's result.
uint32_t qel_disk_call_with_xmm0_7_saved(qel::disk::vector_state_body body,
                                         void* argument) noexcept QEL_ASM_CALLEE;
// FXSAVE needs 512 bytes at a 16-byte aligned address; i686 adds 16 below them for the argument.
// It does not reset the registers, so body starts with the caller's x87 and MXCSR settings, and
// changes it makes to them are undone on return.
uint32_t qel_disk_call_with_fxsave(qel::disk::vector_state_body body, void* argument) noexcept QEL_ASM_CALLEE;
}

// Register n goes to offset 16n, so XMM5 lands at 80. QEL_XMM0_7_FROM must use the same offsets.
#define QEL_XMM0_7_TO(base)                                                                 \
  "movdqa %xmm0, 0(" base ")\n\tmovdqa %xmm1, 16(" base ")\n\tmovdqa %xmm2, 32(" base       \
  ")\n\tmovdqa %xmm3, 48(" base ")\n\tmovdqa %xmm4, 64(" base ")\n\tmovdqa %xmm5, 80(" base \
  ")\n\tmovdqa %xmm6, 96(" base ")\n\tmovdqa %xmm7, 112(" base ")\n\t"
#define QEL_XMM0_7_FROM(base)                                                                                \
  "movdqa 0(" base "), %xmm0\n\tmovdqa 16(" base "), %xmm1\n\tmovdqa 32(" base "), %xmm2\n\tmovdqa 48(" base \
  "), %xmm3\n\tmovdqa 64(" base "), %xmm4\n\tmovdqa 80(" base "), %xmm5\n\tmovdqa 96(" base                  \
  "), %xmm6\n\tmovdqa 112(" base "), %xmm7\n\t"

#if defined(__x86_64__)

// System V x86-64: area in %rdi; body in %rdi and its argument in %rsi.
asm(QEL_ASM_TEXT_BEGIN

    QEL_ASM_FUNCTION_BEGIN(qel_disk_save_xmm0_7)
    QEL_XMM0_7_TO("%rdi")
    "ret\n\t"
    QEL_ASM_FUNCTION_END(qel_disk_save_xmm0_7)

    QEL_ASM_FUNCTION_BEGIN(qel_disk_restore_xmm0_7)
    QEL_XMM0_7_FROM("%rdi")
    "ret\n\t"
    QEL_ASM_FUNCTION_END(qel_disk_restore_xmm0_7)

    QEL_ASM_FUNCTION_BEGIN(qel_disk_call_with_xmm0_7_saved)
    "pushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\t"
    "movq %rsp, %rbp\n\t.cfi_def_cfa_register %rbp\n\t"
    "subq $128, %rsp\n\tandq $-16, %rsp\n\t"
    QEL_XMM0_7_TO("%rsp")
    "movq %rdi, %rax\n\tmovq %rsi, %rdi\n\tcall *%rax\n\t"
    QEL_XMM0_7_FROM("%rsp")
    "leave\n\t.cfi_def_cfa %rsp, 8\n\tret\n\t"
    QEL_ASM_FUNCTION_END(qel_disk_call_with_xmm0_7_saved)

    QEL_ASM_FUNCTION_BEGIN(qel_disk_call_with_fxsave)
    "pushq %rbp\n\t.cfi_def_cfa_offset 16\n\t.cfi_offset %rbp, -16\n\t"
    "movq %rsp, %rbp\n\t.cfi_def_cfa_register %rbp\n\t"
    "subq $512, %rsp\n\tandq $-16, %rsp\n\t"
    "fxsave64 (%rsp)\n\t"
    "movq %rdi, %rax\n\tmovq %rsi, %rdi\n\tcall *%rax\n\t"
    "fxrstor64 (%rsp)\n\t"
    "leave\n\t.cfi_def_cfa %rsp, 8\n\tret\n\t"
    QEL_ASM_FUNCTION_END(qel_disk_call_with_fxsave)

    QEL_ASM_TEXT_END);

#else

// i686 cdecl: area at 4(%esp); body at 8(%ebp) and its argument at 12(%ebp) once
// the frame is set up. The calls happen with %esp 16-byte aligned.
asm(QEL_ASM_TEXT_BEGIN

    QEL_ASM_FUNCTION_BEGIN(qel_disk_save_xmm0_7)
    "movl 4(%esp), %eax\n\t"
    QEL_XMM0_7_TO("%eax")
    "ret\n\t"
    QEL_ASM_FUNCTION_END(qel_disk_save_xmm0_7)

    QEL_ASM_FUNCTION_BEGIN(qel_disk_restore_xmm0_7)
    "movl 4(%esp), %eax\n\t"
    QEL_XMM0_7_FROM("%eax")
    "ret\n\t"
    QEL_ASM_FUNCTION_END(qel_disk_restore_xmm0_7)

    QEL_ASM_FUNCTION_BEGIN(qel_disk_call_with_xmm0_7_saved)
    "pushl %ebp\n\t.cfi_def_cfa_offset 8\n\t.cfi_offset %ebp, -8\n\t"
    "movl %esp, %ebp\n\t.cfi_def_cfa_register %ebp\n\t"
    "subl $144, %esp\n\tandl $-16, %esp\n\t"
    "leal 16(%esp), %eax\n\t"
    QEL_XMM0_7_TO("%eax")
    "movl 12(%ebp), %eax\n\tmovl %eax, 0(%esp)\n\tcall *8(%ebp)\n\t"
    "leal 16(%esp), %ecx\n\t"
    QEL_XMM0_7_FROM("%ecx")
    "leave\n\t.cfi_def_cfa %esp, 4\n\tret\n\t"
    QEL_ASM_FUNCTION_END(qel_disk_call_with_xmm0_7_saved)

    QEL_ASM_FUNCTION_BEGIN(qel_disk_call_with_fxsave)
    "pushl %ebp\n\t.cfi_def_cfa_offset 8\n\t.cfi_offset %ebp, -8\n\t"
    "movl %esp, %ebp\n\t.cfi_def_cfa_register %ebp\n\t"
    "subl $528, %esp\n\tandl $-16, %esp\n\t"
    "fxsave 16(%esp)\n\t"
    "movl 12(%ebp), %eax\n\tmovl %eax, 0(%esp)\n\tcall *8(%ebp)\n\t"
    "fxrstor 16(%esp)\n\t"
    "leave\n\t.cfi_def_cfa %esp, 4\n\tret\n\t"
    QEL_ASM_FUNCTION_END(qel_disk_call_with_fxsave)

    QEL_ASM_TEXT_END);

#endif

namespace qel::disk {

void save_vector_state(vector_save_area& area) noexcept { qel_disk_save_xmm0_7(&area); }
// The area must have been filled by save_vector_state first, since all eight registers are
// overwritten from it.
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

// The area stays unwritten here, so its bytes must not be read as register contents.
void save_vector_state(vector_save_area&) noexcept {}
void restore_vector_state(const vector_save_area&) noexcept {}
// A plain call keeps the contract of returning body's result, so callers need no build switch of
// their own.
uint32_t call_with_vector_state_saved(vector_state_body body, void* argument) noexcept {
  return body(argument);
}
uint32_t call_with_fpu_state_saved(vector_state_body body, void* argument) noexcept { return body(argument); }

}  // namespace qel::disk

#endif

#include "core/cpu_features.h"

#if QEL_DISK_HAS_WIDE_STATE_ENTRY
extern "C" {
unsigned char qel_disk_zmm_state = 0;
}
#endif

namespace qel::disk {

bool wide_vector_state_available() noexcept {
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
  // What the thunks save follows the state the system keeps, not the features the
  // paths are allowed (tests mask those): 256-bit code clears the upper halves of
  // ZMM0-15 too. XCR0 bits 5 to 7: the mask registers, ZMM0-15's upper halves,
  // ZMM16-31.
  if ((cpu::feature_leaf().ecx & (1u << 27)) != 0) {  // OSXSAVE: XGETBV may run
    uint32_t xcr0 = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(high) : "c"(0));
    const bool bw = (cpu::query_leaf(7, 0).ebx & (1u << 30)) != 0;  // AVX512BW: 64-bit masks
    const unsigned char state = (xcr0 & 0xE0u) != 0xE0u ? 0 : bw ? 2 : 1;
    __atomic_store_n(&qel_disk_zmm_state, state, __ATOMIC_RELAXED);
  }
  return cpu::has(cpu::feature::avx);
#else
  return false;
#endif
}

}  // namespace qel::disk
