/*
 * Checks an RSA key pair by a round trip: two cipher objects are made in the caller's context, one
 * for public encryption and one for private decryption, and both are initialised with the same key
 * object. A failing toolkit step leaves by exception, while a wrong result only answers false, so
 * a caller must handle both outcomes.
 */
#include "algorithms/pairwise_consistency.h"

#include <cstring>

#include "qel/error_codes.h"
#include "qel/exception.h"
#include "toolkit/algorithm_ids.h"
#include "toolkit/asymmetric_cipher.h"

namespace qel {
namespace {

constexpr char pairwise_text[] = "The quick brown fox jumps over the lazy dog.";
static_assert(sizeof pairwise_text == 45, "44 characters and the terminating zero");

[[noreturn]] void fail(const char* message) {
  throw QEL_initialization_exception(message, error_initialization);
}

}  // namespace

bool pairwise_consistency_test(const toolkit::key_object& key_pair, toolkit::crypto_context& crypto_context) {
  namespace tk = toolkit;
  tk::asymmetric_cipher_ptr encryptor;
  tk::asymmetric_cipher_ptr decryptor;
  if (failed(tk::asymmetric_cipher::create(crypto_context, tk::ids::rsa_pkcs1,
                                           tk::asymmetric_operation::public_encrypt, encryptor)) ||
      failed(tk::asymmetric_cipher::create(crypto_context, tk::ids::rsa_pkcs1,
                                           tk::asymmetric_operation::private_decrypt, decryptor))) {
    fail("Failed to create the cypher object");
  }
  const auto* text = reinterpret_cast<const uint8_t*>(pairwise_text);
  if (failed(encryptor->init(key_pair))) {
    fail("Failed to initialise cipher");
  }
  uint8_t ciphertext[256] = {};
  // Goes in as the buffer's capacity and is used below as the ciphertext's size; 256 bytes hold
  // exactly one block of a 2048-bit key.
  std::size_t length = sizeof ciphertext;
  if (failed(encryptor->encrypt(text, sizeof pairwise_text, ciphertext, length))) {
    fail("Unable to initialize encryption object");
  }
  // An encryption that hands back its input fails here. The length is tested first, so memcmp runs
  // only when there are exactly 45 bytes to compare.
  const bool encrypted =
      length != 0 && (length != sizeof pairwise_text || std::memcmp(ciphertext, text, length) != 0);

  if (failed(decryptor->init(key_pair))) {
    fail("Failed to initialise cipher");
  }
  uint8_t plaintext[256] = {};
  std::size_t plain_length = length;
  tk::input_rejection rejection;
  if (failed(decryptor->decrypt(ciphertext, length, plaintext, plain_length, rejection))) {
    fail("Unable to initialize encryption object");
  }
  const bool decrypted =
      plain_length == sizeof pairwise_text && std::memcmp(plaintext, text, plain_length) == 0;
  return encrypted && decrypted;
}

}  // namespace qel
