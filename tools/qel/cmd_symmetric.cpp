// qel encrypt / qel decrypt: the symmetric encryptor on whole files, kept in the
// format of qel_file.h.
#include <cstring>
#include <limits>

#include "commands.h"
#include "library_services.h"
#include "qel_file.h"

namespace qel::cli {
namespace {

// Used as both minimum and maximum for read_key_file: a key file with a trailing newline has 33
// bytes and is rejected.
constexpr std::size_t key_size = 32;

struct algorithm_name {
  int32_t id;
  const char* name;
};
// decrypt() compares these spellings with the algorithm option exactly, including case.
constexpr algorithm_name names[] = {
    {qel::algorithm::aes_256_ecb, "AES-256-ECB"},
    {qel::algorithm::aes_256_cbc, "AES-256-CBC"},
    {qel::algorithm::aes_256_cfb, "AES-256-CFB"},
};

// Returns nullptr for an id outside the table. decrypt() depends on that, since its id comes from
// a file header and can hold anything.
const char* name_of(int32_t id) {
  for (const auto& n : names) {
    if (n.id == id) {
      return n.name;
    }
  }
  return nullptr;
}

// The MAC key is kept apart from the data key: SHA-256(key || "qel file MAC key").
std::vector<uint8_t> file_mac(const session& s, const secret_bytes& key, const qel_file& f) {
  // sizeof counts the terminating zero, so one is subtracted below: the label adds 16 bytes, and a
  // 32-byte key gives 48 bytes to hash.
  static constexpr char label[] = "qel file MAC key";
  secret_bytes material(std::vector<uint8_t>(key.data(), key.data() + key.size()));
  material.bytes().insert(material.bytes().end(), label, label + sizeof label - 1);
  secret_bytes mac_key(sha256(s, material.data(), material.size()));
  // encrypt() calls this before f.mac is filled and decrypt() after, so the authenticated bytes
  // must not include the MAC field.
  return hmac_sha256(s, mac_key.data(), mac_key.size(), f.authenticated_bytes());
}

int encrypt(const session& s, const symmetric_options& o) {
  const secret_bytes key = read_key_file(o.key_file, key_size, key_size);
  std::vector<uint8_t> seed;
  // The flag, not the text, decides: an empty seed given explicitly stays empty, while a missing
  // one is replaced by 16 random bytes.
  if (o.seed_given) {
    seed = parse_hex(o.seed_hex, "--seed-hex");
    // The limit counts decoded bytes, so 512 hexadecimal digits are the longest seed accepted.
    if (seed.size() > qel_file::max_seed) {
      fail_usage("--seed-hex takes at most 256 bytes");
    }
  } else {
    // A fresh IV per file unless the caller fixes the seed.
    const secret_bytes fresh = random_bytes(s, 16);
    // The seed needs no wiping container, as it is stored in the output file for decrypt() to use.
    seed.assign(fresh.data(), fresh.data() + fresh.size());
  }
  // The record keeps the plaintext length in a signed 32-bit field.
  const secret_bytes plaintext(read_input(o.input, std::numeric_limits<int32_t>::max() - 64));

  auto encryptor = s.need<QELi_crypto_sym_encryptor>();
  auto record = s.need<QELi_crypto_enc_data>();
  auto key_buffer = s.buffer(key.data(), key.size());
  auto plain_buffer = s.buffer(plaintext.data(), plaintext.size());
  auto seed_buffer = s.buffer(seed.data(), seed.size());
  const std::u16string algorithm = utf16(o.algorithm);
  with_library_errors("encrypt " + o.input, [&] {
    if (plaintext.size() == 0) {
      // The encryptor takes no empty plaintext; an empty file is kept as a header
      // without ciphertext, authenticated like any other.
      record->set_algorithm(encryptor->algorithm_id(algorithm.c_str()));
      record->set_plaintext_length(0);
      // Leaves only the lambda; the header is still built, authenticated and written below.
      return;
    }
    encryptor->encrypt(algorithm.c_str(), key_buffer.get(), plain_buffer.get(), record.get(),
                       seed_buffer.get());
  });

  qel_file f;
  f.kind = qel_file::symmetric;
  f.algorithm = record->algorithm();
  f.plaintext_length = static_cast<uint32_t>(record->plaintext_length());
  f.seed = seed;
  QELi_buffer* ciphertext = record->encrypted_data();
  f.ciphertext.assign(ciphertext->data(), ciphertext->data() + ciphertext->size());
  // The MAC is taken over f as it stands, so every field set above must have its final value by
  // now.
  const std::vector<uint8_t> mac = file_mac(s, key, f);
  std::memcpy(f.mac, mac.data(), qel_file::mac_size);

  output_file out(o.output);
  out.write(f.encode());
  out.commit();
  return exit_ok;
}

int decrypt(const session& s, const symmetric_options& o) {
  const std::vector<uint8_t> file = read_input(o.input, std::numeric_limits<uint32_t>::max());
  const std::string name = o.input == "-" ? "standard input" : o.input;
  const qel_file f = qel_file::decode(file, name);
  // The kind, the algorithm id and the optional algorithm name are checked before the key file is
  // opened, so a wrong file gets a precise message.
  if (f.kind != qel_file::symmetric) {
    fail(name + " holds RSA ciphertext: use qel rsa decrypt");
  }
  const char* algorithm = name_of(f.algorithm);
  if (algorithm == nullptr) {
    fail(name + ": unknown algorithm id " + std::to_string(f.algorithm) + " in its header");
  }
  // The header decides the algorithm. The option is only a cross-check here, and leaving it empty
  // skips the check.
  if (!o.algorithm.empty() && o.algorithm != algorithm) {
    fail(name + " was encrypted with " + algorithm + ", not " + o.algorithm);
  }
  const secret_bytes key = read_key_file(o.key_file, key_size, key_size);
  const std::vector<uint8_t> mac = file_mac(s, key, f);
  // Checked before the ciphertext reaches the encryptor, so altered data is never decrypted. The
  // constant-time comparison does not show through its duration where the first difference lies.
  if (!equal_in_constant_time(mac.data(), f.mac, qel_file::mac_size)) {
    fail(name + ": wrong key, or the file is damaged (its MAC does not match)");
  }

  auto encryptor = s.need<QELi_crypto_sym_encryptor>();
  auto record = s.need<QELi_crypto_enc_data>();
  with_library_errors(name, [&] {
    record->encrypted_data()->assign(f.ciphertext.data(), static_cast<uint32_t>(f.ciphertext.size()));
    record->set_algorithm(f.algorithm);
    record->set_plaintext_length(static_cast<int32_t>(f.plaintext_length));
  });
  auto key_buffer = s.buffer(key.data(), key.size());
  auto seed_buffer = s.buffer(f.seed.data(), f.seed.size());
  auto plain = s.buffer();
  // Skipped only for the empty file that encrypt() stores as a bare header: plain then stays empty
  // and matches the announced length of 0. If just one of the two is empty, the library still gets
  // the record.
  if (f.plaintext_length != 0 || !f.ciphertext.empty()) {
    with_library_errors("decrypt " + name, [&] {
      encryptor->decrypt(key_buffer.get(), record.get(), plain.get(), seed_buffer.get());
    });
  }
  // Compared before the output file is opened: if the header announces 100 bytes and 96 come out,
  // nothing is written.
  if (plain->size() != f.plaintext_length) {
    fail(name + " is damaged: " + std::to_string(plain->size()) + " bytes decrypted, its header announces " +
         std::to_string(f.plaintext_length));
  }
  output_file out(o.output, true);
  out.write(plain->data(), plain->size());
  out.commit();
  return exit_ok;
}

}  // namespace

int run_symmetric(const common_options& common, const symmetric_options& options) {
  // Lives until the chosen function has returned, since that function's services and buffers come
  // from it.
  session s(common.library);
  return options.encrypt ? encrypt(s, options) : decrypt(s, options);
}

}  // namespace qel::cli
