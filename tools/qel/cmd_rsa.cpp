// qel rsa: key generation, public-key extraction, block-wise RSA PKCS #1 v1.5
// encryption of files (format of qel_file.h) and PKCS #8 to PKCS #1 conversion.
#include <limits>

#include <CLI/CLI.hpp>

#include "command.h"
#include "library_services.h"
#include "qel_file.h"
#include "rsa_key_files.h"

namespace qel::cli {
namespace {

constexpr int32_t container_format = 2;  // SubjectPublicKeyInfo / PKCS #8 in the export calls

// The private key as PKCS #1 DER, converted by the library when it is PKCS #8.
secret_bytes private_pkcs1(const session& s, key_file& key, const std::string& path) {
  // Moves the DER bytes out of the caller's key, so key.der must not be read after this call; the
  // callers here use only the returned value.
  if (key.form == key_form::pkcs1_private) {
    return std::move(key.der);
  }
  // With PKCS #1 private handled above, this turns away both public forms before the converter
  // sees them.
  if (key.form != key_form::pkcs8_private) {
    fail(path + " holds a public key; a private key is needed");
  }
  auto converter = s.need<QELi_crypto_pkcs8_to_binary_converter>();
  auto in = s.buffer(key.der.data(), key.der.size());
  auto out = s.buffer();
  with_library_errors(path, [&] { converter->convert(in.get(), out.get()); });
  // The result is copied out of the library's buffer into secret_bytes, since out is local to this
  // call.
  return secret_bytes(std::vector<uint8_t>(out->data(), out->data() + out->size()));
}

secret_bytes private_pkcs1(const session& s, const std::string& path) {
  key_file key = read_key(path);
  return private_pkcs1(s, key, path);
}

// Accepts a public or a private key file and reduces either to the bare PKCS #1 public key. A PKCS
// #8 private key takes two steps: private_pkcs1 unwraps it, then its public part is taken.
std::vector<uint8_t> public_pkcs1(const session& s, const std::string& path) {
  key_file key = read_key(path);
  switch (key.form) {
    case key_form::pkcs1_public:
      return key.der.bytes();
    case key_form::spki_public:
      return public_from_spki(key.der.bytes(), path);
    default:
      return public_from_private(private_pkcs1(s, key, path).bytes(), path);
  }
}

std::vector<uint8_t> copy_of(QELi_buffer* b) {
  return std::vector<uint8_t>(b->data(), b->data() + b->size());
}

int keygen(const session& s, const rsa_options& o) {
  auto generator = s.need<QELi_crypto_asym_key_gen2>();
  auto private_key = s.buffer();
  auto public_key = s.buffer();
  // The order matters: both exports need the generated pair and must fill their own buffers before
  // wipe_keys() is called. The files below are written from those buffers, not from the generator.
  with_library_errors("RSA key generation", [&] {
    generator->generate_key_pair();
    // The traditional option changes the private export alone; the form given to write_key below
    // must follow the same choice, or the file would be labelled as the wrong kind.
    generator->export_private_key(o.traditional ? 1 : container_format, private_key.get());
    generator->export_public_key(container_format, public_key.get());
    generator->wipe_keys();
  });
  const bool pem = o.format == "pem";
  write_key(o.key, o.traditional ? key_form::pkcs1_private : key_form::pkcs8_private, private_key->data(),
            private_key->size(), pem);
  if (!o.public_out.empty()) {
    write_key(o.public_out, key_form::spki_public, public_key->data(), public_key->size(), pem);
  }
  return exit_ok;
}

int pubout(const session& s, const rsa_options& o) {
  const std::vector<uint8_t> pkcs1 = public_pkcs1(s, o.key);
  // The library's export turns the RSAPublicKey into a SubjectPublicKeyInfo.
  auto generator = s.need<QELi_crypto_asym_key_gen2>();
  auto spki = s.buffer();
  with_library_errors(o.key, [&] {
    // No key pair is generated here: the generator's public key is filled from the file, and the
    // export then works on it.
    generator->get_public_key()->assign(pkcs1.data(), static_cast<uint32_t>(pkcs1.size()));
    generator->export_public_key(container_format, spki.get());
  });
  write_key(o.output, key_form::spki_public, spki->data(), spki->size(), o.format == "pem");
  return exit_ok;
}

int encrypt(const session& s, const rsa_options& o) {
  const std::vector<uint8_t> key = public_pkcs1(s, o.key);
  // The limit is 1,073,741,823 bytes. PKCS #1 v1.5 padding takes at least 11 bytes of each block,
  // so the ciphertext outgrows the plaintext: a 256-byte modulus carries at most 245 bytes of text
  // per block.
  const secret_bytes plaintext(read_input(o.input, std::numeric_limits<int32_t>::max() / 2));
  auto encryptor = s.need<QELi_crypto_asym_encryptor_var_pad>();
  auto record = s.need<QELi_crypto_enc_data>();
  auto key_buffer = s.buffer(key.data(), key.size());
  auto input = s.buffer(plaintext.data(), plaintext.size());
  with_library_errors("RSA encryption of " + o.input,
                      [&] { encryptor->encrypt(key_buffer.get(), input.get(), record.get(), u"RSA_PKCS1"); });
  // The algorithm id and the plaintext length come from the record that encrypt() filled;
  // decrypt() puts the same values back into a new record.
  qel_file f;
  f.kind = qel_file::rsa;
  f.algorithm = record->algorithm();
  f.plaintext_length = static_cast<uint32_t>(record->plaintext_length());
  f.ciphertext = copy_of(record->encrypted_data());
  // Opened only after the encryption has succeeded, so a library error leaves an existing output
  // file as it was.
  output_file out(o.output);
  out.write(f.encode());
  out.commit();
  return exit_ok;
}

// EME-PKCS1-v1_5 decoding (RFC 8017, 7.2.2 step 3) of one raw RSA block: the
// message's offset in em, or 0 when em is no encryption block (0x00 0x02, at least
// eight non-zero padding bytes, a zero byte).
std::size_t message_offset(const uint8_t* em, std::size_t b) {
  if (b < 11 || em[0] != 0x00 || em[1] != 0x02) {
    return 0;
  }
  for (std::size_t i = 2; i < b; ++i) {
    if (em[i] == 0) {
      return i >= 10 ? i + 1 : 0;
    }
  }
  return 0;
}

int decrypt(const session& s, const rsa_options& o) {
  const std::string name = o.input == "-" ? "standard input" : o.input;
  const qel_file f = qel_file::decode(read_input(o.input, std::numeric_limits<uint32_t>::max()), name);
  if (f.kind != qel_file::rsa) {
    fail(name + " holds AES ciphertext: use qel decrypt");
  }
  if (f.algorithm != qel::algorithm::rsa_pkcs1) {
    fail(name + ": unknown algorithm id " + std::to_string(f.algorithm) + " in its header");
  }
  secret_bytes key = private_pkcs1(s, o.key);
  const std::vector<uint8_t> public_key = public_from_private(key.bytes(), o.key);
  auto encryptor = s.need<QELi_crypto_asym_encryptor_var_pad>();
  auto key_buffer = s.buffer(key.data(), key.size());
  auto public_buffer = s.buffer(public_key.data(), public_key.size());
  uint32_t b = 0, chunk = 0;
  with_library_errors(o.key,
                      [&] { encryptor->get_block_sizes(public_buffer.get(), &b, &chunk, u"RSA_PKCS1"); });

  // The header's lengths must agree with the blocks before anything is decrypted or
  // allocated for the plaintext: a forged length or a missing block is refused here.
  const uint64_t length = f.plaintext_length;
  if (b == 0 || chunk == 0 || f.ciphertext.size() % b != 0) {
    fail(name + " is damaged: its ciphertext is not whole " + std::to_string(b) + "-byte blocks of this key");
  }
  const uint64_t blocks = f.ciphertext.size() / b;
  const uint64_t expected_blocks = (length + chunk - 1) / chunk;
  if (blocks != expected_blocks) {
    fail(name + " is damaged: " + std::to_string(blocks) + " blocks, its header's length of " +
         std::to_string(length) + " bytes takes " + std::to_string(expected_blocks) +
         " (a block is missing or added, or the length is forged)");
  }

  // Each block by raw RSA and decoded here, so that every block's own length is
  // checked against the header too (a decryption with padding would fill a short
  // block up to the length it was given).
  auto record = s.need<QELi_crypto_enc_data>();
  auto block = s.buffer();
  output_file out(o.output, true);
  for (uint64_t i = 0; i < blocks; ++i) {
    const std::string where = "RSA decryption of " + name + ", block " + std::to_string(i);
    with_library_errors(where + " (wrong key, or a damaged file)", [&] {
      record->encrypted_data()->assign(f.ciphertext.data() + i * b, b);
      record->set_algorithm(qel::algorithm::rsa_pkcs1_raw);
      record->set_plaintext_length(static_cast<int32_t>(b));
      encryptor->decrypt_var_pad(key_buffer.get(), record.get(), 0, block.get());
    });
    const uint64_t wanted = std::min<uint64_t>(chunk, length - i * chunk);
    const std::size_t offset = block->size() == b ? message_offset(block->data(), b) : 0;
    if (offset == 0) {
      fail(where + ": not an encryption block (wrong key, or a damaged file)");
    }
    if (b - offset != wanted) {
      fail(where + " is damaged: it holds " + std::to_string(b - offset) + " bytes, its place in the file " +
           std::to_string(wanted));
    }
    out.write(block->data() + offset, b - offset);
    block->wipe();
  }
  out.commit();
  return exit_ok;
}

int pkcs8_to_pkcs1(const session& s, const rsa_options& o) {
  key_file key = read_key(o.input);
  // private_pkcs1 would pass a PKCS #1 key through unchanged, so the conversion has to insist on
  // PKCS #8 itself.
  if (key.form != key_form::pkcs8_private) {
    fail(o.input + " is not a PKCS #8 private key");
  }
  const secret_bytes pkcs1 = private_pkcs1(s, key, o.input);
  write_key(o.output, key_form::pkcs1_private, pkcs1.data(), pkcs1.size(), o.format == "pem");
  return exit_ok;
}

// The session is created first and outlives the services and buffers that the chosen action takes
// from it.
int run_rsa(const common_options& common, const rsa_options& options) {
  session s(common.library);
  if (options.action == "keygen") {
    return keygen(s, options);
  }
  if (options.action == "pubout") {
    return pubout(s, options);
  }
  if (options.action == "encrypt") {
    return encrypt(s, options);
  }
  if (options.action == "decrypt") {
    return decrypt(s, options);
  }
  // An action string that matches none of the tests above ends up here, so a new action needs its
  // own branch before this line.
  return pkcs8_to_pkcs1(s, options);
}

/// qel rsa keygen | pubout | encrypt | decrypt | pkcs8-to-pkcs1.
class rsa_command final : public Command {
 public:
  rsa_command() : Command("rsa", "RSA-2048 keys and block-wise RSA encryption") {}

  void declare(CLI::App& app) override {
    rsa_options& o = options_;
    app.require_subcommand(1);
    auto* keygen = app.add_subcommand("keygen", "generate a key pair");
    keygen->add_option("--out", o.key, "private key file (PKCS #8, mode 0600)")->required();
    keygen->add_option("--pubout", o.public_out, "also write the public key (SubjectPublicKeyInfo)");
    keygen->add_flag("--traditional", o.traditional, "write the private key as PKCS #1 RSAPrivateKey");
    add_format(*keygen);
    auto* pubout = app.add_subcommand("pubout", "write the public key of a private key");
    pubout->add_option("--in", o.key, "private key file (PEM or DER, PKCS #8 or PKCS #1)")->required();
    // The default "-" is set after its capture: the help shows none, as before.
    pubout->add_option("--out", o.output, "public key file ('-': standard output)")->capture_default_str();
    o.output = "-";
    add_format(*pubout);
    auto* encrypt = app.add_subcommand("encrypt", "encrypt a file with RSA PKCS #1 v1.5, block by block");
    encrypt->add_option("--pubin", o.key, "public key file (PEM or DER)")->required();
    auto* decrypt = app.add_subcommand("decrypt", "decrypt a file made by rsa encrypt");
    decrypt->add_option("--inkey", o.key, "private key file (PEM or DER)")->required();
    for (auto* command : {encrypt, decrypt}) {
      command->add_option("IN", o.input, "input file ('-': standard input)")->required();
      command->add_option("OUT", o.output, "output file ('-': standard output)")->required();
    }
    auto* convert = app.add_subcommand("pkcs8-to-pkcs1", "convert a PKCS #8 private key to PKCS #1");
    convert->add_option("IN", o.input, "PKCS #8 private key (PEM or DER, '-': standard input)")->required();
    convert->add_option("OUT", o.output, "PKCS #1 RSAPrivateKey file (mode 0600)")->required();
    add_format(*convert);
    app_ = &app;
  }

  int go(const common_options& common) override {
    options_.action = app_->get_subcommands().front()->get_name();
    return run_rsa(common, options_);
  }

 private:
  void add_format(CLI::App& command) {
    command.add_option("--format", options_.format, "key file encoding")
        ->check(CLI::IsMember({"pem", "der"}))
        ->capture_default_str();
  }

  rsa_options options_;
  const CLI::App* app_ = nullptr;
};

}  // namespace

QEL_REGISTER_COMMAND(60, rsa_command)

}  // namespace qel::cli
