// PKCS #8 conversion of arbitrary bytes. A conversion that succeeds must be what
// OpenSSL makes of the same bytes (a PrivateKeyInfo whose key, written in its own
// form, is the output); a PrivateKeyInfo that OpenSSL reads whole as an RSA key
// must convert. Failures are the documented initialisation failures with the
// output left as it was; a success leaves nothing of the output's earlier bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "core/buffer.h"
#include "fuzz_support.h"
#include "qel/crypto.h"
#include "qel/error_codes.h"
#include "qel/interface_names.h"

namespace {

using qel::fuzz::bytes;
using qel::fuzz::check;

struct openssl_view {
  bool whole = false;  // the PrivateKeyInfo takes every input byte
  int type = 0;        // EVP_PKEY_RSA, EVP_PKEY_DSA, ...
  bytes own_form;      // the key written by i2d_PrivateKey
};

// What OpenSSL reads from the bytes as an unencrypted PrivateKeyInfo.
std::optional<openssl_view> openssl_reads(const bytes& der) {
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (info == nullptr) {
    return std::nullopt;
  }
  openssl_view view;
  view.whole = p == der.data() + der.size();
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (key == nullptr) {
    return std::nullopt;
  }
  view.type = EVP_PKEY_get_base_id(key);
  unsigned char* out = nullptr;
  const int n = i2d_PrivateKey(key, &out);
  if (n > 0) {
    view.own_form.assign(out, out + n);
  }
  OPENSSL_free(out);
  EVP_PKEY_free(key);
  return view;
}

constexpr const char* failures[] = {
    "Unable to create library context", "Unable to create cryptographic context",
    "Unable to create key context",     "Unable to create memory for BIO",
    "Error reading data into BIO",      "not PKCS#8 format",
    "Failed to decode PKCS8 key",       "Failed to output private key"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static QEL_interface_ptr<QELi_crypto_pkcs8_to_binary_converter> converter =
      qel::fuzz::service<QELi_crypto_pkcs8_to_binary_converter>(qel::names::crypto_pkcs8_to_binary_converter);
  const bytes der(data, data + size);
  QEL_interface_ptr<QELi_buffer> input(new QEL_buffer(1));
  input->assign(der.data(), static_cast<uint32_t>(der.size()));
  // Earlier content longer than any key encoding that fits the staging size.
  QEL_buffer* output = new QEL_buffer(1);
  QEL_interface_ptr<QELi_buffer> hold(output);
  const bytes earlier(5000, 0xE5);
  output->assign(earlier.data(), static_cast<uint32_t>(earlier.size()));
  output->set_size(100, 1);

  const std::optional<openssl_view> view = openssl_reads(der);
  try {
    converter->convert(input.get(), output);
  } catch (const QEL_initialization_exception& e) {
    check(std::any_of(std::begin(failures), std::end(failures),
                      [&](const char* m) { return qel::fuzz::is_failure(e, qel::error_initialization, m); }),
          "unexpected failure");
    check(output->size() == 100 && output->capacity() == earlier.size() &&
              std::equal(earlier.begin(), earlier.end(), output->data()),
          "a failed conversion changed the output");
    check(!(view && view->whole && view->type == EVP_PKEY_RSA), "an RSA PrivateKeyInfo did not convert");
    return 0;
  }
  check(view.has_value() && (view->type == EVP_PKEY_RSA || view->type == EVP_PKEY_DSA),
        "converted what OpenSSL does not read as an RSA or DSA PrivateKeyInfo");
  const bytes got(output->data(), output->data() + output->size());
  check(got == view->own_form, "the output differs from OpenSSL's encoding of the key");
  check(std::all_of(output->data() + output->size(), output->data() + output->capacity(),
                    [](uint8_t b) { return b == 0; }),
        "earlier output bytes remain after the key");
  return 0;
}
