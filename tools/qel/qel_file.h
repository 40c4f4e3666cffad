// The file format of `qel encrypt` and `qel rsa encrypt`: a header that keeps what
// the library's encrypted-data record holds besides the ciphertext, then the
// ciphertext. All integers little-endian.
//
//   offset  size  field
//        0     8  magic "QELFILE" and a zero byte
//        8     2  format version, 1
//       10     2  kind: 1 AES-256 (qel encrypt), 2 RSA (qel rsa encrypt)
//       12     4  algorithm id of the record (149 ECB, 150 CBC, 152 CFB; 6 RSA_PKCS1)
//       16     4  plaintext length in bytes
//       20     4  ciphertext length in bytes (the rest of the file, exactly)
//       24     4  IV seed length S, 0 to 256 (0 for RSA)
//       28    32  kind 1: HMAC-SHA-256 over bytes 0 to 27, the seed and the
//                 ciphertext, keyed with SHA-256(key || "qel file MAC key");
//                 kind 2: zero
//       60     S  IV seed (the IV is AES-256-ECB of the seed, cut or zero-padded to
//                 16 bytes, under the data key)
//   60 + S        ciphertext
//
// The MAC is checked before anything is decrypted, so a wrong key and a damaged
// file are told apart from a good file without relying on the padding.
#ifndef QEL_TOOLS_QEL_QEL_FILE_H
#define QEL_TOOLS_QEL_QEL_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::cli {

struct qel_file {
  static constexpr uint8_t magic[8] = {'Q', 'E', 'L', 'F', 'I', 'L', 'E', 0};
  static constexpr uint16_t current_version = 1;
  static constexpr std::size_t fixed_size = 60;
  static constexpr std::size_t mac_offset = 28;
  static constexpr std::size_t mac_size = 32;
  static constexpr std::size_t max_seed = 256;
  enum kind_t : uint16_t { symmetric = 1, rsa = 2 };

  uint16_t kind = symmetric;
  int32_t algorithm = 0;
  uint32_t plaintext_length = 0;
  std::vector<uint8_t> seed;
  uint8_t mac[mac_size] = {};
  std::vector<uint8_t> ciphertext;

  /// Header and ciphertext as written to the file.
  std::vector<uint8_t> encode() const;
  /// The bytes the MAC covers: bytes 0 to 27 of the header, the seed, the ciphertext.
  std::vector<uint8_t> authenticated_bytes() const;
  /// Parses a whole file; throws failure (exit 3) naming `name` and what is wrong.
  static qel_file decode(const std::vector<uint8_t>& file, const std::string& name);
};

}  // namespace qel::cli

#endif
