// Version 2 of the file format of `qel encrypt`: the plaintext in chunks, each
// encrypted on its own through the library's symmetric encryptor and authenticated
// with HMAC-SHA-256, so that files of any size stream in bounded memory, chunks are
// worked on in parallel, and truncation, reordering, extension and a changed header
// are all found before the plaintext of a damaged chunk is written. Integers are
// little-endian; docs/command-line.md describes the format for users.
//
//   offset  size  field
//        0     8  magic "QELFILE" and a zero byte (as version 1)
//        8     2  format version, 2
//       10     2  kind, 1 (AES-256)
//       12     4  algorithm id (149 ECB, 150 CBC, 152 CFB)
//       16     4  chunk size C: plaintext bytes per chunk, a power of two, 4 KiB to 4 MiB
//       20     4  key source: 1 key file, 2 password (PBKDF2-HMAC-SHA1)
//       24     4  PBKDF2 iteration count (0 with a key file)
//       28    32  salt, random per file
//       60    32  HMAC-SHA-256 under the MAC key over bytes 0 to 59
//       92        chunk 0, chunk 1, ... up to the end of the file
//
// Keys: IKM is the key file's 32 bytes, or PBKDF2-HMAC-SHA1(password, salt, count,
// 32 bytes) (RFC 8018); then 64 bytes = HKDF-SHA-256(salt, IKM, info
// "qel file v2 keys") (RFC 5869): the data key is the first 32, the MAC key the last 32.
//
// Chunk i (i from 0): the encrypted-data record's ciphertext of the i-th C bytes of
// plaintext (the last chunk holds what is left, possibly all C bytes; an empty file
// has one empty chunk with no ciphertext), encrypted under the data key with the
// IV seed LE64(i) (8 bytes: the IV is AES-256-ECB of the zero-padded seed), then a
// 32-byte tag: HMAC-SHA-256 under the MAC key of bytes 0 to 91 of the file,
// LE64(i), one byte 1 for the last chunk and 0 for the others, and the ciphertext.
// A chunk other than the last has exactly C + 16 bytes of ciphertext for CBC and
// ECB (PKCS #7 adds a block) and C for CFB.
#ifndef QEL_TOOLS_QEL_STREAM_FILE_H
#define QEL_TOOLS_QEL_STREAM_FILE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::cli {

struct stream_header {
  static constexpr uint16_t version = 2;
  static constexpr std::size_t size = 92;
  static constexpr std::size_t mac_offset = 60;
  static constexpr std::size_t salt_size = 32;
  static constexpr uint32_t min_chunk = 1u << 12, max_chunk = 1u << 22;
  static constexpr uint32_t default_chunk = 1u << 20;
  enum key_source_t : uint32_t { key_file = 1, password = 2 };

  int32_t algorithm = 0;
  uint32_t chunk_size = default_chunk;
  uint32_t key_source = key_file;
  uint32_t iterations = 0;
  std::array<uint8_t, salt_size> salt{};
  std::array<uint8_t, 32> mac{};

  /// The 92 header bytes (the MAC field as it is).
  std::array<uint8_t, size> encode() const;
  /// Reads the fields of a version-2 header; throws failure naming `name` for a
  /// field out of range.
  static stream_header decode(const uint8_t* bytes, const std::string& name);
  /// Ciphertext bytes of a chunk of n plaintext bytes.
  uint64_t ciphertext_size(uint64_t n) const;
};

}  // namespace qel::cli

#endif
