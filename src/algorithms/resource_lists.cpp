/*
 * Defines the two algorithm tables over which library contexts are created, each row pairing an
 * object class with an algorithm identifier. The arrays are private to this translation unit, and
 * other code reaches them only through the two exported lists built from them. The self tests
 * create their contexts over the service list, so what they exercise, such as FIPS 186-3 key
 * generation, needs its row there.
 */
#include "algorithms/resource_lists.h"

#include "toolkit/algorithm_ids.h"

namespace qel {
namespace {

using toolkit::object_class;
namespace ids = toolkit::ids;

// The asymmetric ciphers have two implementation entries each, one per operation
// (public-key encryption, private-key decryption); the toolkit picks by operation.
constexpr toolkit::resource_entry service_entries[] = {
    {object_class::symmetric_cipher, ids::aes_256_cbc},
    {object_class::symmetric_cipher, ids::aes_256_cfb},
    {object_class::symmetric_cipher, ids::aes_256_ecb},
    {object_class::digest, ids::sha1},
    {object_class::digest, ids::sha256},
    {object_class::message_authentication, ids::hmac_sha1},
    {object_class::message_authentication, ids::hmac_sha256},
    {object_class::key_generation, ids::rsa_key_generation_vendor},
    {object_class::key_generation, ids::rsa_key_generation_fips186_3},
    {object_class::key_derivation, ids::pbkdf2_hmac_sha1},
    {object_class::asymmetric_cipher, ids::rsa_pkcs1},
    {object_class::asymmetric_cipher, ids::rsa_pkcs1},
    {object_class::asymmetric_cipher, ids::rsa_pkcs1_raw},
    {object_class::asymmetric_cipher, ids::rsa_pkcs1_raw},
    {object_class::random, ids::random_hmac_sha256},
};

// Repeats the service rows except rsa_key_generation_fips186_3, so 14 rows against 15. Nothing
// ties the two arrays together: an algorithm that both lists need must be added to each by hand.
constexpr toolkit::resource_entry converter_entries[] = {
    {object_class::symmetric_cipher, ids::aes_256_cbc},
    {object_class::symmetric_cipher, ids::aes_256_cfb},
    {object_class::symmetric_cipher, ids::aes_256_ecb},
    {object_class::digest, ids::sha1},
    {object_class::digest, ids::sha256},
    {object_class::message_authentication, ids::hmac_sha1},
    {object_class::message_authentication, ids::hmac_sha256},
    {object_class::key_generation, ids::rsa_key_generation_vendor},
    {object_class::key_derivation, ids::pbkdf2_hmac_sha1},
    {object_class::asymmetric_cipher, ids::rsa_pkcs1},
    {object_class::asymmetric_cipher, ids::rsa_pkcs1},
    {object_class::asymmetric_cipher, ids::rsa_pkcs1_raw},
    {object_class::asymmetric_cipher, ids::rsa_pkcs1_raw},
    {object_class::random, ids::random_hmac_sha256},
};

}  // namespace

// The extern declarations in the header give these const objects external linkage; without them a
// const at namespace scope would be local to this file.
const toolkit::resource_list service_resource_list{service_entries};
const toolkit::resource_list converter_resource_list{converter_entries};

}  // namespace qel
