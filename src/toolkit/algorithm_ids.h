// The algorithm ids that the toolkit implements objects for (the toolkit's own
// numbering, the same that the library's algorithm-name table uses).
#ifndef QEL_TOOLKIT_ALGORITHM_IDS_H
#define QEL_TOOLKIT_ALGORITHM_IDS_H

#include <cstdint>

namespace qel::toolkit::ids {
inline constexpr int32_t rsa_pkcs1 = 6;
inline constexpr int32_t sha1 = 64;
inline constexpr int32_t aes_256_ecb = 149;
inline constexpr int32_t aes_256_cbc = 150;
inline constexpr int32_t aes_256_cfb = 152;
inline constexpr int32_t sha256 = 162;
inline constexpr int32_t hmac_sha1 = 4098;
inline constexpr int32_t hmac_sha256 = 4131;
inline constexpr int32_t rsa_pkcs1_raw = 4105;
inline constexpr int32_t rsa_key_generation_vendor = 4112;
inline constexpr int32_t pbkdf2_hmac_sha1 = 4140;
inline constexpr int32_t rsa_key_generation_fips186_3 = 4155;
inline constexpr int32_t random_hmac_sha256 = 4158;
}  // namespace qel::toolkit::ids

#endif
