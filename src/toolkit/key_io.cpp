#include "toolkit/key_io.h"

#include <climits>

#include <openssl/asn1.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include "toolkit/fault_seam.h"

namespace qel::toolkit {
namespace {

// True when the n bytes are one DER SEQUENCE whose first two elements are INTEGERs:
// the shape of RSAPrivateKey and RSAPublicKey (RFC 8017, A.1), which neither
// PrivateKeyInfo, EncryptedPrivateKeyInfo nor SubjectPublicKeyInfo has. d2i_PrivateKey
// unwraps PrivateKeyInfo on its own, so the shape is checked here.
bool has_type_specific_shape(const uint8_t* p, std::size_t n) {
  const unsigned char* cursor = p;
  long length = 0;
  int tag = 0;
  int tag_class = 0;
  const int outer = ASN1_get_object(&cursor, &length, &tag, &tag_class, static_cast<long>(n));
  if (outer != V_ASN1_CONSTRUCTED || tag != V_ASN1_SEQUENCE || tag_class != V_ASN1_UNIVERSAL ||
      cursor + length != p + n) {
    ERR_clear_error();
    return false;
  }
  const unsigned char* end = cursor + length;
  for (int element = 0; element < 2; ++element) {
    const int inner = ASN1_get_object(&cursor, &length, &tag, &tag_class, end - cursor);
    if (inner != 0 || tag != V_ASN1_INTEGER || tag_class != V_ASN1_UNIVERSAL) {
      ERR_clear_error();
      return false;
    }
    cursor += length;
  }
  return true;
}

// A provider key with the public part of a key that d2i_PublicKey decoded: d2i_PublicKey
// is the direct RSAPublicKey parser (no decoder chain to build per call), but it gives a
// key of OpenSSL's legacy kind, which OpenSSL's encoders (the key exports) do not take.
pkey_ptr provider_public_key(const key_context& context, EVP_PKEY* legacy) {
  OSSL_PARAM* raw_params = nullptr;
  if (EVP_PKEY_todata(legacy, EVP_PKEY_PUBLIC_KEY, &raw_params) != 1) {
    return nullptr;
  }
  const param_array_ptr params(raw_params);
  const pkey_ctx_ptr ctx(
      EVP_PKEY_CTX_new_from_name(context.library().openssl(), context.openssl_key_type(), nullptr));
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    EVP_PKEY_free(raw);
    return nullptr;
  }
  return pkey_ptr(raw);
}

// Decodes exactly n bytes of DER in the key type's own structure ("type-specific":
// RSAPrivateKey or RSAPublicKey for RSA) with OpenSSL's parser for that structure;
// null when they are anything else, or more than one such structure.
pkey_ptr decode_type_specific(const key_context& context, int selection, const uint8_t* p, std::size_t n) {
  if (p == nullptr || n == 0 || n > LONG_MAX || !has_type_specific_shape(p, n)) {
    return nullptr;
  }
  const unsigned char* cursor = p;
  const auto length = static_cast<long>(n);
  pkey_ptr key;
  if (selection == EVP_PKEY_PUBLIC_KEY) {
    const pkey_ptr legacy(d2i_PublicKey(context.openssl_key_id(), nullptr, &cursor, length));
    if (legacy && cursor == p + n) {
      key = provider_public_key(context, legacy.get());
    }
  } else {
    key.reset(d2i_PrivateKey_ex(context.openssl_key_id(), nullptr, &cursor, length,
                                context.library().openssl(), nullptr));
  }
  ERR_clear_error();
  if (!key || cursor != p + n) {
    return nullptr;
  }
  return key;
}

status read_der(key_context& context, int selection, const uint8_t* p, std::size_t n, key_object_ptr& out) {
  key_object_ptr key;
  if (status s = key_object::create_empty(context, key); failed(s)) {
    return s;
  }
  pkey_ptr decoded = decode_type_specific(context, selection, p, n);
  if (!decoded) {
    return status::invalid_argument;
  }
  key->set_native(std::move(decoded));
  out = std::move(key);
  return status::ok;
}

status encode(memory_stream& out, const key_object& key, int selection, const char* structure) {
  if (key.native() == nullptr) {
    return status::invalid_argument;
  }
  encoder_ctx_ptr encoder(OSSL_ENCODER_CTX_new_for_pkey(key.native(), selection, "DER", structure, nullptr));
  if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0) {
    ERR_clear_error();
    return status::not_provided;
  }
  if (OSSL_ENCODER_to_bio(encoder.get(), out.native()) != 1) {
    ERR_clear_error();
    return status::failure;
  }
  return status::ok;
}

}  // namespace

status read_private_key(memory_stream& in, key_context& context, key_format format,
                        key_object_ptr& out) noexcept {
  out.reset();
  if (step_fails("key.read_private")) {
    return status::injected_failure;
  }
  if (format != key_format::binary) {
    return status::invalid_argument;
  }
  const uint8_t* bytes = in.peek();
  const std::size_t n = in.pending();
  if (bytes == nullptr || n == 0 || n > LONG_MAX) {
    return status::invalid_argument;
  }
  key_object_ptr key;
  if (status s = key_object::create_empty(context, key); failed(s)) {
    return s;
  }
  if (pkey_ptr plain = decode_type_specific(context, EVP_PKEY_KEYPAIR, bytes, n)) {
    key->set_native(std::move(plain));
    out = std::move(key);
    return status::ok;
  }
  // Not a plain key: is it PKCS #8 (RFC 5208), plain or encrypted? Only whole,
  // exactly consumed structures count.
  const unsigned char* cursor = bytes;
  pkcs8_info_ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(n)));
  if (info && cursor == bytes + n) {
    key->keep_pkcs8(std::move(info));
    out = std::move(key);
    return status::pkcs8_kept;
  }
  info.reset();
  cursor = bytes;
  x509_sig_ptr encrypted(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(n)));
  ERR_clear_error();
  if (encrypted && cursor == bytes + n) {
    key->keep_encrypted_pkcs8(std::move(encrypted));
    out = std::move(key);
    return status::pkcs8_kept;
  }
  return status::invalid_argument;
}

status decode_pkcs8(key_object& key) noexcept {
  if (step_fails("key.decode_pkcs8")) {
    return status::injected_failure;
  }
  PKCS8_PRIV_KEY_INFO* info = key.kept_pkcs8();
  if (info == nullptr) {
    return status::invalid_argument;  // nothing kept, or encrypted
  }
  const ASN1_OBJECT* oid = nullptr;
  if (PKCS8_pkey_get0(&oid, nullptr, nullptr, nullptr, info) != 1) {
    ERR_clear_error();
    return status::failure;
  }
  const int nid = OBJ_obj2nid(oid);
  if (nid != NID_rsaEncryption && nid != NID_dsa) {
    return status::not_provided;
  }
  // EVP_PKCS82PKEY_ex builds an OpenSSL decoder chain on every call (about 0.1 ms). One
  // context kept for the process is not safe in OpenSSL 3.0: a decoder context writes
  // into the key pointer it was made with and may not be used by two threads at once,
  // and 3.0 offers no way to copy one per call.
  pkey_ptr decoded(EVP_PKCS82PKEY_ex(info, key.context().library().openssl(), nullptr));
  if (!decoded) {
    ERR_clear_error();
    return status::failure;
  }
  key.set_native(std::move(decoded));
  return status::ok;
}

status write_private_key(memory_stream& out, const key_object& key, key_format format,
                         uint32_t flags) noexcept {
  if (step_fails("key.write_private")) {
    return status::injected_failure;
  }
  if (flags != 0) {
    return status::invalid_argument;
  }
  return encode(out, key, EVP_PKEY_KEYPAIR,
                format == key_format::binary ? "type-specific" : "PrivateKeyInfo");
}

status write_public_key(memory_stream& out, const key_object& key, key_format format,
                        uint32_t flags) noexcept {
  if (step_fails("key.write_public")) {
    return status::injected_failure;
  }
  if (flags != 0) {
    return status::invalid_argument;
  }
  return encode(out, key, EVP_PKEY_PUBLIC_KEY,
                format == key_format::binary ? "type-specific" : "SubjectPublicKeyInfo");
}

status read_private_key_der(key_context& context, const uint8_t* p, std::size_t n,
                            key_object_ptr& out) noexcept {
  out.reset();
  if (step_fails("key.read_private_der")) {
    return status::injected_failure;
  }
  return read_der(context, EVP_PKEY_KEYPAIR, p, n, out);
}

status read_public_key_der(key_context& context, const uint8_t* p, std::size_t n,
                           key_object_ptr& out) noexcept {
  out.reset();
  if (step_fails("key.read_public_der")) {
    return status::injected_failure;
  }
  return read_der(context, EVP_PKEY_PUBLIC_KEY, p, n, out);
}

}  // namespace qel::toolkit
