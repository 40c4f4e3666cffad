// The names under which the factories serve their objects. A factory compares a
// requested name with these without regard to ASCII case and nothing else (no
// trimming, no prefix match).
#ifndef QEL_INTERFACE_NAMES_H
#define QEL_INTERFACE_NAMES_H

namespace qel::names {
inline constexpr char buffer[] = "class QELi_buffer";
inline constexpr char crypto_self_tests[] = "class QELi_crypto_self_tests";
inline constexpr char crypto_asym_encryptor[] = "class QELi_crypto_asym_encryptor";
inline constexpr char crypto_asym_encryptor_var_pad[] = "class QELi_crypto_asym_encryptor_var_pad";
inline constexpr char crypto_asym_key_gen[] = "class QELi_crypto_asym_key_gen";
inline constexpr char crypto_asym_key_gen2[] = "class QELi_crypto_asym_key_gen2";
inline constexpr char crypto_digest_gen[] = "class QELi_crypto_digest_gen";
inline constexpr char crypto_enc_data[] = "class QELi_crypto_enc_data";
inline constexpr char crypto_pkcs5_hash_gen2[] = "class QELi_crypto_pkcs5_hash_gen2";
inline constexpr char crypto_pkcs5_hash_gen[] = "class QELi_crypto_pkcs5_hash_gen";
inline constexpr char crypto_sym_encryptor[] = "class QELi_crypto_sym_encryptor";
inline constexpr char rand_source[] = "class QELi_rand_source";
inline constexpr char crypto_pkcs8_to_binary_converter[] = "class QELi_crypto_pkcs8_to_binary_converter";
inline constexpr char event[] = "class QELi_event";
inline constexpr char mutex[] = "class QELi_mutex";
inline constexpr char thread_manager[] = "class QELi_thread_manager";
inline constexpr char integrity_check[] = "class QELi_integrity_check";
inline constexpr char fips_mode[] = "class QELi_fips_mode";
inline constexpr char rand_entropy[] = "class QELi_rand_entropy";
inline constexpr char rand_entropy_fips[] = "class QELi_rand_entropy_fips";
inline constexpr char crypto_disk_algs[] = "class QELi_crypto_disk_algs";
inline constexpr char crypto_info[] = "class QELi_crypto_info";
// Extension: piecewise digests (qel/digest_stream.h).
inline constexpr char crypto_digest_stream[] = "class QELi_crypto_digest_stream";
// Extension: the code path of each disk table (qel/disk_paths.h).
inline constexpr char crypto_disk_paths[] = "class QELi_crypto_disk_paths";
}  // namespace qel::names

#endif
