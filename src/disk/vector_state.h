// Saving and restoring the caller's XMM0 to XMM7 around a disk table function.
//
// The disk-encryption software may call table functions at points where it has not
// saved the processor's vector registers; a function that uses them puts XMM0 to XMM7
// back before it returns unless the caller passed KEEP_VECTOR_STATE. Compiled code
// cannot promise this by itself (the compiler uses XMM registers for copies and
// arguments anywhere in a function), so the save and the restore happen in small
// assembly entry thunks that run before and after every compiled instruction of the
// function. The thunks are assembly sources (.S) beside the code they enter, one
// macro line each (entry_thunks.inc); this header says which forms this build has
// and is read by those sources too (the C++ parts are not).
#ifndef QEL_DISK_VECTOR_STATE_H
#define QEL_DISK_VECTOR_STATE_H

#ifndef __ASSEMBLER__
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
#endif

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

// The XMM0-7 form (QEL_VECTOR_STATE_ENTRY in entry_thunks.inc) saves XMM0 to XMM7 in
// an aligned area on its stack around the call of the body. System V x86-64: the
// first six integer arguments in registers, the rest on the stack above the return
// address; the thunk copies arguments 7 to 9 to the bottom of its own frame. After
// the body it zeroes QEL_DISK_XMM_SCRUB_BYTES of stack below its call (the body's
// frames: round-key copies and spills of compiled code); with KEEP_VECTOR_STATE set
// it calls the body the same way and zeroes XMM0-15 after it. i686 cdecl: with eight
// vector registers the compiled bodies spill round keys to their frames, so the
// thunk zeroes QEL_DISK_I686_SCRUB_BYTES; with KEEP_VECTOR_STATE it zeroes XMM0-7.
#define QEL_DISK_XMM_SCRUB_BYTES 2048
#define QEL_DISK_I686_SCRUB_BYTES 3072
#if (defined(__x86_64__) && defined(__ELF__)) || (defined(__i386__) && (defined(__ELF__) || defined(_WIN32)))
#define QEL_DISK_HAS_VECTOR_STATE_ENTRY 1
#else
#define QEL_DISK_HAS_VECTOR_STATE_ENTRY 0
#endif

// The full-width form, for processors with AVX. It keeps every vector register the
// body can change at its full width, by plain moves into a 64-byte aligned area on
// the thunk's stack: ZMM0-31 (ZMM0-7 on i686, all that 32-bit code can reach) and
// the mask registers K0-7 (64 or 16 bits, as AVX-512BW is there or not) where the
// system keeps AVX-512 state, YMM0-15 (YMM0-7) elsewhere (qel_disk_zmm_state says
// which; wide_vector_state_available() sets it). Nothing else changes: the bodies
// are integer vector code and the C library's copies, which leave MXCSR and the x87
// state alone. A full XSAVE of the AVX-512 state cost more than the one-sector call
// itself (about 90 ns of a 512-byte decryption's 200 in the i686 form that used it).
// Then VZEROUPPER, so that legacy-SSE bodies never run with a dirty upper state and
// 256-bit bodies may use every register; after the body the registers come back,
// then VZEROUPPER where the upper halves of the caller's ZMM0-15 (ZMM0-7 on i686)
// were all zero, so that its legacy-SSE code does not run with a dirty upper state
// (see entry_thunks.inc). With KEEP_VECTOR_STATE set the caller has saved the state
// itself: VZEROUPPER, the body, and every vector register zeroed on return (by
// VZEROALL, which leaves the upper state clean too), so that no round key stays
// behind in them. Either way the thunk zeroes the scrub bytes of stack below its
// call of the body once the body has returned (what the body's frames held:
// round-key copies, spills); each body's entry states how deep it goes.
/// Stack the full-width thunks zero below their call of the body, unless an entry
/// says otherwise (QEL_WIDE_STATE_ENTRY_DEEP): a multiple of 64.
#define QEL_DISK_WIDE_STATE_SCRUB_BYTES 2048
#define QEL_DISK_HAS_WIDE_STATE_ENTRY QEL_DISK_HAS_VECTOR_STATE_ENTRY

#ifndef __ASSEMBLER__
#if QEL_DISK_HAS_WIDE_STATE_ENTRY
extern "C" {
/// Where the system keeps AVX-512 state (ZMM and mask registers): 2 with AVX-512BW
/// (64-bit masks), 1 without; else 0. Read by the full-width thunks.
extern unsigned char qel_disk_zmm_state QEL_ASM_CALLEE;
}
#endif

namespace qel::disk {
/// True when the full-width entry thunks may run here: the processor has AVX (so
/// the system saves YMM state). Sets what qel_disk_zmm_state says.
bool wide_vector_state_available() noexcept;
}  // namespace qel::disk
#endif

#endif
