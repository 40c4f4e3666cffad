// Every error code the library reports; the top byte is always 0xCC.
#ifndef QEL_ERROR_CODES_H
#define QEL_ERROR_CODES_H

#include <cstdint>

namespace qel {

/// Thread operation or wait failed (QEL_thread_exception).
inline constexpr uint32_t error_thread = 0xCC000000u;
/// Event operation failed (QEL_event_exception).
inline constexpr uint32_t error_event = 0xCC000002u;
/// Invalid argument (QEL_invalid_parameter_exception).
inline constexpr uint32_t error_invalid_parameter = 0xCC000003u;
/// Buffer storage could not be allocated (QEL_out_of_memory_exception).
inline constexpr uint32_t error_out_of_memory = 0xCC000004u;
/// Mutex not obtained (QEL_exception).
inline constexpr uint32_t error_mutex = 0xCC000005u;
/// Creation or initialisation failed, unsupported or invalid algorithm, missing
/// factory (QEL_initialization_exception; also returned by a restricted disk guard).
inline constexpr uint32_t error_initialization = 0xCC000007u;
/// Module in the error state, or an entropy source failed its continuous test
/// (QEL_exception; also returned by a restricted disk guard).
inline constexpr uint32_t error_module_state = 0xCC000009u;
/// Returned by the random generator's entropy callback: no entropy source.
inline constexpr uint32_t error_no_entropy_source = 0xCC00000Au;
/// Returned by a disk table function: several units whose size is not a
/// multiple of the block size.
inline constexpr uint32_t error_disk_unit_size = 0xCC00000Bu;
/// Returned by a disk `set_key`: key context buffer too small.
inline constexpr uint32_t error_disk_context_too_small = 0xCC030001u;
/// Returned by a disk `set_key`: key too short.
inline constexpr uint32_t error_disk_key_too_short = 0xCC030002u;
/// Returned by a disk `reserved_op`, always.
inline constexpr uint32_t error_disk_reserved = 0xCC030003u;
/// Key-pair generation output or key export failed (QEL_crypto_key_gen_exception).
inline constexpr uint32_t error_key_gen = 0xCC060001u;
/// Key data invalid (QEL_crypto_invalid_key_exception).
inline constexpr uint32_t error_invalid_key = 0xCC060002u;
/// Encryption failed (QEL_crypto_encryption_exception).
inline constexpr uint32_t error_encryption = 0xCC060003u;
/// Decryption failed (QEL_crypto_decryption_exception).
inline constexpr uint32_t error_decryption = 0xCC060004u;
/// The entropy source delivered too little (QEL_crypto_random_gen_exception).
inline constexpr uint32_t error_entropy_shortfall = 0xCC060005u;
/// Ten generate attempts failed; the module has entered the error state
/// (QEL_crypto_random_gen_exception).
inline constexpr uint32_t error_random_generation = 0xCC060006u;

}  // namespace qel

#endif
