// Instruction-set target attributes for single functions. The library builds for
// the baseline processor; a function that executes an extension carries it here and
// runs only after cpu::has() said yes (core/cpu_features.h). One macro per code
// path, so every function of a path is compiled with the same instruction encoding.
#ifndef QEL_CORE_ISA_TARGET_H
#define QEL_CORE_ISA_TARGET_H

#if defined(__x86_64__) || defined(__i386__)
#define QEL_ISA_X86 1

/// AES-NI on legacy-SSE encodings (no VEX forms mixed in).
#define QEL_FN_ISA_AESNI __attribute__((target("aes")))
/// The SSSE3 byte shuffle (PSHUFB) on legacy-SSE encodings.
#define QEL_FN_ISA_SSSE3 __attribute__((target("ssse3")))
/// SHA extensions with the SSSE3 byte shuffle and the SSE4.1 blend.
#define QEL_FN_ISA_SHANI __attribute__((target("sha,ssse3,sse4.1")))
/// AVX2 vectors with the BMI2 rotate (RORX) for scalar rounds.
#define QEL_FN_ISA_AVX2_BMI2 __attribute__((target("avx2,bmi2")))
/// AVX2 vectors alone (256-bit integer lanes, per-lane variable shifts).
#define QEL_FN_ISA_AVX2 __attribute__((target("avx2")))
/// AVX-512 foundation alone (512-bit lanes, mask registers, VPROLVD/VPRORVD).
#define QEL_FN_ISA_AVX512F __attribute__((target("avx512f")))
/// The RDRAND instruction.
#define QEL_FN_ISA_RDRAND __attribute__((target("rdrnd")))
/// AES-NI and VAES together on VEX encodings: 256-bit VAES rounds and, for single
/// blocks, the VEX form of the 128-bit AES instructions (no legacy SSE mixed in).
#define QEL_FN_ISA_AES_VAES_AVX2 __attribute__((target("aes,vaes,avx2")))
/// AES-NI and VAES on 512-bit registers (EVEX encodings, all 32 vector registers);
/// the 128-bit forms for single blocks.
#define QEL_FN_ISA_AES_VAES_AVX512 __attribute__((target("aes,vaes,avx2,avx512f,avx512vl")))
/// VAES and VPCLMULQDQ on 256-bit registers (VEX encodings).
#define QEL_FN_ISA_VAES_AVX2 __attribute__((target("vaes,vpclmulqdq,avx2")))
/// VAES and VPCLMULQDQ on 512-bit registers with the byte/word and
/// vector-length extensions (EVEX encodings).
#define QEL_FN_ISA_VAES_AVX512 __attribute__((target("vaes,vpclmulqdq,avx512f,avx512bw,avx512vl")))

#endif

/// For small helpers of a target-attributed function: inlined into it, so they run
/// with its instruction set (a target function cannot be called from a baseline one
/// without the attribute mismatch that stops inlining).
#define QEL_ALWAYS_INLINE __attribute__((always_inline)) inline

#endif
