// The symmetric encryptor's encrypt (AES_256_CBC) against bare OpenSSL doing the same
// work: a one-shot EVP encryption per call with its own context. The service also
// derives the IV (a second, one-block cipher operation) and creates two context
// pairs and two buffers per call.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "core/interface_ptr.h"
#include "qel/crypto.h"
#include "qel/interface_names.h"
#include "qel/qel.h"

namespace {

constexpr int64_t sizes[] = {64, 1 << 20};

const uint8_t key_bytes[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void service_encrypt(benchmark::State& state) {
  const auto n = static_cast<uint32_t>(state.range(0));
  QELi_factory* root = QEL_create_interface_factory();
  {
    QEL_interface_ptr<QELi_crypto_sym_encryptor> encryptor(
        qel_request<QELi_crypto_sym_encryptor>(root, qel::names::crypto_sym_encryptor));
    QEL_interface_ptr<QELi_crypto_enc_data> record(
        qel_request<QELi_crypto_enc_data>(root, qel::names::crypto_enc_data));
    QEL_interface_ptr<QELi_buffer> key(qel_request<QELi_buffer>(root, qel::names::buffer));
    QEL_interface_ptr<QELi_buffer> plaintext(qel_request<QELi_buffer>(root, qel::names::buffer));
    QEL_interface_ptr<QELi_buffer> seed(qel_request<QELi_buffer>(root, qel::names::buffer));
    key->assign(key_bytes, sizeof key_bytes);
    plaintext->set_size(n, 0);
    std::memset(plaintext->data(), 0x5A, n);
    seed->append_string("sector 42");
    for (auto _ : state) {
      encryptor->encrypt(u"AES_256_CBC", key.get(), plaintext.get(), record.get(), seed.get());
      benchmark::DoNotOptimize(record->encrypted_data()->data());
    }
  }
  root->shutdown();
  root->release();
  state.SetBytesProcessed(state.iterations() * n);
}

// fetch_once: the cipher is fetched once per process, as the toolkit does; otherwise
// EVP_aes_256_cbc() is passed and OpenSSL fetches it inside every init, the way most
// callers write a one-shot.
void one_shot(benchmark::State& state, bool fetch_once) {
  const auto n = static_cast<std::size_t>(state.range(0));
  EVP_CIPHER* fetched = fetch_once ? EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr) : nullptr;
  const EVP_CIPHER* cipher = fetch_once ? fetched : EVP_aes_256_cbc();
  std::vector<uint8_t> in(n, 0x5A), out(n + 16);
  const uint8_t iv[16] = {7};
  for (auto _ : state) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int written = 0, final_bytes = 0;
    EVP_EncryptInit_ex2(ctx, cipher, key_bytes, iv, nullptr);
    EVP_EncryptUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(ctx, out.data() + written, &final_bytes);
    EVP_CIPHER_CTX_free(ctx);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_free(fetched);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(n));
}

void openssl_one_shot(benchmark::State& state) { one_shot(state, true); }
void openssl_one_shot_fetch_per_call(benchmark::State& state) { one_shot(state, false); }

}  // namespace

BENCHMARK(service_encrypt)->Arg(sizes[0])->Arg(sizes[1]);
BENCHMARK(openssl_one_shot)->Arg(sizes[0])->Arg(sizes[1]);
BENCHMARK(openssl_one_shot_fetch_per_call)->Arg(sizes[0])->Arg(sizes[1]);

BENCHMARK_MAIN();
