// The asymmetric encryptor through the shipped shared library against bare OpenSSL
// doing the same work, and the symmetric decryption into an output buffer whose
// capacity is exactly the plaintext length, in one run:
//
//   taskset -c 2 bench_asym_encryptor --benchmark_repetitions=15
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//   (one command line)
//
// Pairs to read (medians):
// - Ours/RsaEncryptOneBlock vs OpenSsl/D2iPublicKeyEncrypt: one RSA_PKCS1 block of a
//   32-byte input (a wrapped disk key) under a 2048-bit key given as PKCS #1 DER. The
//   OpenSSL side parses the DER with d2i_PublicKey and encrypts with EVP_PKEY_encrypt;
//   ours also creates its contexts and fills an encrypted-data record.
// - Ours/GetBlockSizes: the block sizes of the same public key.
// - Ours/RsaDecryptOneBlock vs OpenSsl/D2iPrivateKeyDecrypt: that block decrypted with
//   the private key in PKCS #1 DER (d2i_PrivateKey and EVP_PKEY_decrypt).
// - Ours/SymDecryptExactCapacity vs Ours/SymDecryptLargerBuffer: AES_256_CBC decryption
//   of 1 MiB into a buffer whose capacity is the plaintext length (the buffer that held
//   the plaintext: the output is first sized to the ciphertext length, so it grows)
//   and into one that already has room for the ciphertext.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "core/interface_ptr.h"
#include "qel/crypto.h"
#include "qel/interface_names.h"
#include "qel/qel.h"
#include "qel/random.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr std::size_t wrapped_key_length = 32;
constexpr uint32_t symmetric_length = 1u << 20;

struct tree {
  QELi_factory* root = QEL_create_interface_factory();
  tree() = default;
  tree(const tree&) = delete;
  tree& operator=(const tree&) = delete;
  ~tree() {
    root->shutdown();
    root->release();
  }
};

tree& shared_tree() {
  static tree t;
  return t;
}

template <class T>
QEL_interface_ptr<T> request(const char* name) {
  return QEL_interface_ptr<T>(qel_request<T>(shared_tree().root, name));
}

QEL_interface_ptr<QELi_buffer> buffer_of(const bytes& b) {
  auto out = request<QELi_buffer>(qel::names::buffer);
  out->assign(b.data(), static_cast<uint32_t>(b.size()));
  return out;
}

template <class F>
bytes der(EVP_PKEY* key, F&& i2d) {
  unsigned char* p = nullptr;
  const int n = i2d(key, &p);
  bytes out(p, p + (n > 0 ? n : 0));
  OPENSSL_free(p);
  return out;
}

// One RSA-2048 key pair as PKCS #1 DER, and one block encrypted under it.
struct rsa_fixture {
  bytes public_der;
  bytes private_der;
  bytes block;
  bytes wrapped_key = bytes(wrapped_key_length, 0x5A);

  rsa_fixture() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    public_der = der(key, [](EVP_PKEY* k, unsigned char** p) { return i2d_PublicKey(k, p); });
    private_der = der(key, [](EVP_PKEY* k, unsigned char** p) { return i2d_PrivateKey(k, p); });
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    std::size_t n = static_cast<std::size_t>(EVP_PKEY_get_size(key));
    block.resize(n);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_encrypt(ctx, block.data(), &n, wrapped_key.data(), wrapped_key.size());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
};

const rsa_fixture& rsa() {
  static const rsa_fixture f;
  return f;
}

void Ours_RsaEncryptOneBlock(benchmark::State& state) {
  auto encryptor = request<QELi_crypto_asym_encryptor>(qel::names::crypto_asym_encryptor);
  auto key = buffer_of(rsa().public_der);
  auto input = buffer_of(rsa().wrapped_key);
  auto record = request<QELi_crypto_enc_data>(qel::names::crypto_enc_data);
  for (auto _ : state) {
    encryptor->encrypt(key.get(), input.get(), record.get(), u"RSA_PKCS1");
    benchmark::DoNotOptimize(record->encrypted_data()->data());
  }
}
BENCHMARK(Ours_RsaEncryptOneBlock)->Unit(benchmark::kMicrosecond);

void OpenSsl_D2iPublicKeyEncrypt(benchmark::State& state) {
  const bytes& der_bytes = rsa().public_der;
  const bytes& input = rsa().wrapped_key;
  bytes out(256);
  for (auto _ : state) {
    const unsigned char* p = der_bytes.data();
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der_bytes.size()));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    std::size_t n = out.size();
    if (key == nullptr || ctx == nullptr || EVP_PKEY_encrypt_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx, out.data(), &n, input.data(), input.size()) != 1) {
      state.SkipWithError("OpenSSL encryption failed");
    }
    benchmark::DoNotOptimize(out.data());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
}
BENCHMARK(OpenSsl_D2iPublicKeyEncrypt)->Unit(benchmark::kMicrosecond);

void Ours_GetBlockSizes(benchmark::State& state) {
  auto encryptor = request<QELi_crypto_asym_encryptor>(qel::names::crypto_asym_encryptor);
  auto key = buffer_of(rsa().public_der);
  uint32_t block_size = 0;
  uint32_t maximum_input = 0;
  for (auto _ : state) {
    encryptor->get_block_sizes(key.get(), &block_size, &maximum_input, u"RSA_PKCS1");
    benchmark::DoNotOptimize(block_size);
    benchmark::DoNotOptimize(maximum_input);
  }
}
BENCHMARK(Ours_GetBlockSizes)->Unit(benchmark::kMicrosecond);

void Ours_RsaDecryptOneBlock(benchmark::State& state) {
  auto encryptor = request<QELi_crypto_asym_encryptor>(qel::names::crypto_asym_encryptor);
  auto key = buffer_of(rsa().private_der);
  auto record = request<QELi_crypto_enc_data>(qel::names::crypto_enc_data);
  record->encrypted_data()->assign(rsa().block.data(), static_cast<uint32_t>(rsa().block.size()));
  record->set_algorithm(6);  // RSA_PKCS1
  record->set_plaintext_length(static_cast<int32_t>(wrapped_key_length));
  auto output = request<QELi_buffer>(qel::names::buffer);
  for (auto _ : state) {
    encryptor->decrypt(key.get(), record.get(), output.get());
    benchmark::DoNotOptimize(output->data());
  }
  if (output->size() != wrapped_key_length ||
      std::memcmp(output->data(), rsa().wrapped_key.data(), 32) != 0) {
    state.SkipWithError("wrong plaintext");
  }
}
BENCHMARK(Ours_RsaDecryptOneBlock)->Unit(benchmark::kMicrosecond);

void OpenSsl_D2iPrivateKeyDecrypt(benchmark::State& state) {
  const bytes& der_bytes = rsa().private_der;
  const bytes& block = rsa().block;
  bytes out(256);
  for (auto _ : state) {
    const unsigned char* p = der_bytes.data();
    EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der_bytes.size()));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
    std::size_t n = out.size();
    if (key == nullptr || ctx == nullptr || EVP_PKEY_decrypt_init(ctx) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx, out.data(), &n, block.data(), block.size()) != 1 || n != wrapped_key_length) {
      state.SkipWithError("OpenSSL decryption failed");
    }
    benchmark::DoNotOptimize(out.data());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
}
BENCHMARK(OpenSsl_D2iPrivateKeyDecrypt)->Unit(benchmark::kMicrosecond);

// exact: before every decryption the output's capacity is set back to the plaintext
// length (outside the timing), as in a buffer that held the plaintext.
void sym_decrypt(benchmark::State& state, bool exact) {
  auto encryptor = request<QELi_crypto_sym_encryptor>(qel::names::crypto_sym_encryptor);
  const bytes key_bytes(32, 0x11);
  auto key = buffer_of(key_bytes);
  auto plaintext = buffer_of(bytes(symmetric_length, 0x5A));
  auto record = request<QELi_crypto_enc_data>(qel::names::crypto_enc_data);
  encryptor->encrypt(u"AES_256_CBC", key.get(), plaintext.get(), record.get(), nullptr);
  auto output = request<QELi_buffer>(qel::names::buffer);
  output->reserve(exact ? symmetric_length : 2 * symmetric_length, 0);
  for (auto _ : state) {
    if (exact) {
      state.PauseTiming();
      output->reserve(symmetric_length, 0);
      state.ResumeTiming();
    }
    encryptor->decrypt(key.get(), record.get(), output.get(), nullptr);
    benchmark::DoNotOptimize(output->data());
  }
  if (output->compare_buffer(plaintext.get()) != 0) {
    state.SkipWithError("wrong plaintext");
  }
  state.SetBytesProcessed(state.iterations() * symmetric_length);
}

void Ours_SymDecryptExactCapacity(benchmark::State& state) { sym_decrypt(state, true); }
void Ours_SymDecryptLargerBuffer(benchmark::State& state) { sym_decrypt(state, false); }
BENCHMARK(Ours_SymDecryptExactCapacity)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_SymDecryptLargerBuffer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
