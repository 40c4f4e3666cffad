// qel rsa: key generation, public-key extraction, block-wise RSA PKCS #1 v1.5
// encryption of files (format of qel_file.h) and PKCS #8 to PKCS #1 conversion.
#include <limits>

#include "commands.h"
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

int decrypt(const session& s, const rsa_options& o) {
  const std::string name = o.input == "-" ? "standard input" : o.input;
  // A file of at most 4,294,967,295 bytes keeps the ciphertext size within the uint32_t cast
  // below.
  const qel_file f = qel_file::decode(read_input(o.input, std::numeric_limits<uint32_t>::max()), name);
  if (f.kind != qel_file::rsa) {
    fail(name + " holds AES ciphertext: use qel decrypt");
  }
  // The key is read after the kind check, so an AES file is reported as such even when the key
  // file is unusable.
  const secret_bytes key = private_pkcs1(s, o.key);
  auto encryptor = s.need<QELi_crypto_asym_encryptor_var_pad>();
  auto record = s.need<QELi_crypto_enc_data>();
  auto key_buffer = s.buffer(key.data(), key.size());
  auto output = s.buffer();
  // Rebuilding the record and decrypting run under separate labels, so that only a failure of the
  // decryption itself hints at a wrong key.
  with_library_errors(name, [&] {
    record->encrypted_data()->assign(f.ciphertext.data(), static_cast<uint32_t>(f.ciphertext.size()));
    record->set_algorithm(f.algorithm);
    record->set_plaintext_length(static_cast<int32_t>(f.plaintext_length));
  });
  with_library_errors("RSA decryption of " + name + " (wrong key, or a damaged file)",
                      [&] { encryptor->decrypt(key_buffer.get(), record.get(), output.get()); });
  // The second argument makes the file private (mode 0600), because it holds recovered plaintext.
  output_file out(o.output, true);
  out.write(output->data(), output->size());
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

}  // namespace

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

}  // namespace qel::cli
