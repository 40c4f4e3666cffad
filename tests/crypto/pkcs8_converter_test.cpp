// The PKCS #8 converter on key fixtures made with OpenSSL (see data/README.md), its
// output checked against OpenSSL's own RSAPrivateKey of the same key.
#include "services.h"

#include <fstream>
#include <iterator>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "crypto/pkcs8_converter.h"

namespace qel::test {
namespace {

// Runs private keys from data files through the converter and compares the returned bytes with
// stored encodings and, for RSA, with what OpenSSL extracts from the same input. The helper here
// loads a file whole; a file that can't be opened fails the test and yields empty bytes.
// Successful conversions mostly go through the fixture's convert, while refusal tests call the
// converter directly so that they can watch an output buffer with earlier content. The last test
// shows that creation and conversion still work in the module's error state.
bytes fixture(const std::string& name) {
  std::ifstream in(std::string(QEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// OpenSSL's own reading of a PrivateKeyInfo: the key's DER form, and the contents of
// the privateKey OCTET STRING.
std::pair<bytes, bytes> openssl_view(const bytes& pkcs8) {
  // d2i advances the pointer it is given past the bytes it consumed, so it gets a local copy.
  const unsigned char* p = pkcs8.data();
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size()));
  EXPECT_NE(info, nullptr);
  // get0 lends a pointer into info without passing ownership. The octets must therefore be copied
  // into inner before info is freed.
  const unsigned char* octets = nullptr;
  int octets_length = 0;
  EXPECT_EQ(PKCS8_pkey_get0(nullptr, &octets, &octets_length, nullptr, info), 1);
  bytes inner(octets, octets + octets_length);
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  // A null der makes i2d_PrivateKey allocate the output itself, which is why it is released with
  // OPENSSL_free after the copy.
  unsigned char* der = nullptr;
  const int n = i2d_PrivateKey(key, &der);
  bytes own(der, der + n);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  PKCS8_PRIV_KEY_INFO_free(info);
  return {own, inner};
}

class Pkcs8Converter : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    converter_ = get<QELi_crypto_pkcs8_to_binary_converter>(names::crypto_pkcs8_to_binary_converter);
    ASSERT_TRUE(converter_);
  }
  bytes convert(const bytes& input) {
    auto in = buffer_of(input);
    auto out = empty_buffer();
    converter_->convert(in.get(), out.get());
    return bytes_of(out.get());
  }
  QEL_interface_ptr<QELi_crypto_pkcs8_to_binary_converter> converter_;
};

TEST_F(Pkcs8Converter, RsaKeysBecomeTheirRsaPrivateKeyWhateverTheirLength) {
  for (const char* bits : {"2048", "4096", "8192"}) {
    SCOPED_TRACE(bits);
    const bytes pkcs8 = fixture(std::string("rsa") + bits + ".pk8.der");
    const bytes converted = convert(pkcs8);
    EXPECT_EQ(converted, fixture(std::string("rsa") + bits + ".pkcs1.der"));
    const auto [own, inner] = openssl_view(pkcs8);
    EXPECT_EQ(converted, own);
    // For RSA the privateKey octets are themselves the complete RSAPrivateKey, so unwrapping and
    // re-encoding must give identical bytes.
    EXPECT_EQ(converted, inner);
  }
  EXPECT_GT(fixture("rsa8192.pkcs1.der").size(), 4352u);  // longer than the staging size, returned whole
}

TEST_F(Pkcs8Converter, EarlierOutputContentIsWiped) {
  auto in = buffer_of(fixture("rsa2048.pk8.der"));
  // 6000 bytes exceed both the 1192-byte result and the 4352 bytes checked below, so each checked
  // position held 0xAB before the call.
  auto out = buffer_of(bytes(6000, 0xAB));
  converter_->convert(in.get(), out.get());
  ASSERT_EQ(out->size(), 1192u);
  EXPECT_EQ(bytes_of(out.get()), fixture("rsa2048.pkcs1.der"));
  // This reads beyond size() on purpose, from 1192 to 4351, and relies on the buffer still having
  // storage there. Old content must be zeroed, not just hidden by the smaller size.
  for (uint32_t i = out->size(); i < 4352; ++i) {
    ASSERT_EQ(out->data()[i], 0) << i;
  }
}

TEST_F(Pkcs8Converter, DsaKeysPassAsOpenSslEncodesThem) {
  // The stored file is the reference here because a DSA PKCS #8 key holds only the private integer
  // in its octets, with the parameters kept outside. The octets alone would not equal the full
  // private key encoding.
  EXPECT_EQ(convert(fixture("dsa2048.pk8.der")), fixture("dsa2048.private.der"));
}

TEST_F(Pkcs8Converter, RefusedInputsLeaveTheOutputUntouched) {
  const bytes pkcs8 = fixture("rsa2048.pk8.der");
  bytes trailing = pkcs8;
  trailing.push_back(0);
  struct row {
    const char* what;
    bytes input;
    const char* message;
  };
  // The truncated and trailing-byte rows differ from a valid key by one byte at the end, so the
  // input must be exactly one complete structure. Bare PKCS #1 has its own message.
  const row rows[] = {
      {"PKCS #1", fixture("rsa2048.pkcs1.der"), "not PKCS#8 format"},
      {"PEM text", fixture("rsa2048.pk8.pem"), "Failed to decode PKCS8 key"},
      {"encrypted", fixture("rsa2048.encrypted.pk8.der"), "Failed to decode PKCS8 key"},
      {"EC key", fixture("ec256.pk8.der"), "Failed to decode PKCS8 key"},
      {"truncated", bytes(pkcs8.begin(), pkcs8.end() - 1), "Failed to decode PKCS8 key"},
      {"trailing byte", trailing, "Failed to decode PKCS8 key"},
      {"garbage", bytes_of("not a key at all"), "Failed to decode PKCS8 key"},
  };
  // One output buffer serves all the refusals, so a write by any of them would spoil the later
  // checks too.
  auto out = buffer_of(bytes_of("kept"));
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto in = buffer_of(r.input);
    expect_init_failure([&] { converter_->convert(in.get(), out.get()); }, r.message);
    EXPECT_EQ(bytes_of(out.get()), bytes_of("kept"));
  }
  auto never = empty_buffer();
  expect_init_failure([&] { converter_->convert(never.get(), out.get()); }, "Error reading data into BIO");
  // This buffer had storage and was then cut to size 0. It gets as far as decoding, whereas the
  // one that never had storage is refused while being read, hence the different messages.
  auto empty = buffer_of(bytes(4, 1));
  empty->set_size(0, 1);
  expect_init_failure([&] { converter_->convert(empty.get(), out.get()); }, "Failed to decode PKCS8 key");
  EXPECT_EQ(bytes_of(out.get()), bytes_of("kept"));
}

TEST_F(Pkcs8Converter, WorksInTheErrorState) {
  enter_error_state();
  // A new converter is requested after the state change, so creation is tested as well as
  // conversion.
  auto converter = get<QELi_crypto_pkcs8_to_binary_converter>(names::crypto_pkcs8_to_binary_converter);
  ASSERT_TRUE(converter);
  auto in = buffer_of(fixture("rsa2048.pk8.der"));
  auto out = empty_buffer();
  converter->convert(in.get(), out.get());
  EXPECT_EQ(bytes_of(out.get()), fixture("rsa2048.pkcs1.der"));
}

}  // namespace
}  // namespace qel::test
