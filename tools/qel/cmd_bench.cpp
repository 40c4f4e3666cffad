// qel bench: the sector engine and the main services next to OpenSSL doing the same
// job in the same run (the peer is named in each row; a row without an OpenSSL peer
// has no ratio).
#include <openssl/evp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>

#include <CLI/CLI.hpp>

#include "command.h"
#include "library_services.h"
#include "session.h"

namespace qel::cli {
namespace {

// Times a library operation and an OpenSSL counterpart through the same loop, rate(), and keeps
// each pair of speeds as a row until the end, when the rows are printed as JSON or as a table. The
// two CBC references are measured once, before the catalogue is walked, and shared by the rows of
// the disk algorithms. Keys and data buffers are prepared outside the timed lambdas, so their
// setup is not part of the figures. A row whose byte count is 0 holds calls per second, and the
// printing code tests for that to choose its units.
const uint8_t key_bytes[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Bytes per second of body, which processes `bytes` per call, over about `seconds`.
double rate(double seconds, std::size_t bytes, const std::function<void()>& body) {
  using clock = std::chrono::steady_clock;
  body();  // warm-up: first-use work is not timed
  uint64_t calls = 0;
  const auto start = clock::now();
  const auto until = start + std::chrono::duration<double>(seconds);
  auto now = start;
  // Runs the body at least once even when `seconds` is 0, so the rate is never computed from zero
  // calls. The clock is read after each call, and that cost is part of the figure.
  do {
    body();
    ++calls;
    now = clock::now();
  } while (now < until);
  // Divides by the time that really passed, not by the time asked for: two calls of 262144 bytes
  // that end at 1.6 s in a 1 s run give 524288 / 1.6 = 327680 bytes per second.
  return static_cast<double>(calls) * static_cast<double>(bytes) /
         std::chrono::duration<double>(now - start).count();
}

struct row {
  std::string name;
  std::string reference;
  // Bytes handled per call; 0 marks a row measured in calls.
  std::size_t bytes;
  double ours;
  double openssl;
};

// OpenSSL doing the sector engine's job: every sector its own CBC chain.
double openssl_sectors(double seconds, bool encrypt, std::vector<uint8_t>& data, uint32_t sector) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  uint8_t iv[16] = {};
  EVP_CipherInit_ex2(ctx, cipher, key_bytes, iv, encrypt ? 1 : 0, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int written = 0;
  const double r = rate(seconds, data.size(), [&] {
    for (std::size_t offset = 0, n = 0; offset < data.size(); offset += sector, ++n) {
      std::memcpy(iv, &n, sizeof n);
      EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv, -1, nullptr);
      EVP_CipherUpdate(ctx, data.data() + offset, &written, data.data() + offset, static_cast<int>(sector));
    }
  });
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return r;
}

double openssl_ecb(double seconds, std::vector<uint8_t>& data) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex2(ctx, cipher, key_bytes, nullptr, 1, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int written = 0;
  const double r = rate(seconds, data.size(), [&] {
    EVP_CipherUpdate(ctx, data.data(), &written, data.data(), static_cast<int>(data.size()));
  });
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return r;
}

int run_bench(const common_options& common, const bench_options& options) {
  session s(common.library);
  const double t = options.seconds;
  std::vector<row> rows;

  // Sector engine: 64 sectors of 4096 bytes per call. The peer does the same job
  // with OpenSSL: 64 separate AES-256-CBC chains of 4096 bytes, the IV set for each
  // sector. OpenSSL has no RC5 and not the ZVAES construction: those rows have no
  // peer and no ratio.
  auto catalogue = s.need<QELi_crypto_disk_algs>();
  if (catalogue->init_algorithms() != 1) {
    fail("the disk engine failed to load");
  }
  constexpr uint32_t sector = 4096, count = 64;
  std::vector<uint8_t> data(std::size_t{sector} * count, 0x5A);
  const double cbc_encrypt = openssl_sectors(t, true, data, sector);
  const double cbc_decrypt = openssl_sectors(t, false, data, sector);
  const double ecb_encrypt = openssl_ecb(t, data);
  const double no_peer = std::numeric_limits<double>::quiet_NaN();
  for (uint32_t i = 0;; ++i) {
    disk_alg_ops ops{};
    if (catalogue->get_algorithm(i, &ops) != 1) {
      break;
    }
    disk_alg_info info{};
    ops.get_alg_info(&info);
    const std::string name = disk_algorithm_name(info);
    const bool aes_cbc = name == "AES-256-CBC";
    std::vector<uint8_t> context(info.key_context_bytes);
    ops.set_key(32, key_bytes, static_cast<uint32_t>(context.size()), context.data());
    for (uint32_t encrypt : {1u, 0u}) {
      const double ours = rate(t, data.size(), [&] {
        ops.crypt_sectors_ex(encrypt, context.data(), 1000, sector, count, data.data(), data.data(), 0);
      });
      const std::string peer = aes_cbc ? std::string("AES-256-CBC ") + (encrypt ? "encrypt" : "decrypt") +
                                             ", 64 chains of 4096 bytes, IV per sector"
                                       : "none: OpenSSL has no " + name;
      rows.push_back({"disk " + name + (encrypt ? " encrypt" : " decrypt") + " 64x4096", peer, data.size(),
                      ours, aes_cbc ? (encrypt ? cbc_encrypt : cbc_decrypt) : no_peer});
      if (aes_cbc && encrypt) {
        // OpenSSL runs one CBC encryption chain at a time; the engine interleaves the
        // sectors' chains. The same AES work with every block independent is ECB.
        rows.push_back({"disk " + name + " encrypt 64x4096", "AES-256-ECB over the same bytes (no chaining)",
                        data.size(), ours, ecb_encrypt});
      }
    }
    ops.clear_key(context.data());
  }

  // Symmetric encryptor, one 4096-byte buffer per call, against a one-shot
  // OpenSSL encryption with a fresh context (the cipher fetched once).
  {
    auto encryptor = s.need<QELi_crypto_sym_encryptor>();
    auto record = s.need<QELi_crypto_enc_data>();
    auto key = s.buffer(key_bytes, sizeof key_bytes);
    std::vector<uint8_t> plain(4096, 0x5A), out(4096 + 16);
    auto plaintext = s.buffer(plain.data(), plain.size());
    auto seed = s.buffer(reinterpret_cast<const uint8_t*>("sector 42"), 9);
    const double ours = rate(t, plain.size(), [&] {
      encryptor->encrypt(u"AES_256_CBC", key.get(), plaintext.get(), record.get(), seed.get());
    });
    // The peer derives its IV as the service does (AES-256-ECB of the seed block).
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    const uint8_t seed_block[16] = {'s', 'e', 'c', 't', 'o', 'r', ' ', '4', '2'};
    const double theirs = rate(t, plain.size(), [&] {
      uint8_t iv[16];
      int written = 0, last = 0;
      EVP_CIPHER_CTX* iv_ctx = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex2(iv_ctx, ecb, key_bytes, nullptr, nullptr);
      EVP_CIPHER_CTX_set_padding(iv_ctx, 0);
      EVP_EncryptUpdate(iv_ctx, iv, &written, seed_block, sizeof seed_block);
      EVP_CIPHER_CTX_free(iv_ctx);
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      EVP_EncryptInit_ex2(ctx, cipher, key_bytes, iv, nullptr);
      EVP_EncryptUpdate(ctx, out.data(), &written, plain.data(), static_cast<int>(plain.size()));
      EVP_EncryptFinal_ex(ctx, out.data() + written, &last);
      EVP_CIPHER_CTX_free(ctx);
    });
    EVP_CIPHER_free(cipher);
    EVP_CIPHER_free(ecb);
    rows.push_back({"service AES-256-CBC encrypt 4096", "EVP: IV by AES-256-ECB, then one-shot AES-256-CBC",
                    plain.size(), ours, theirs});
  }

  // Digest service on 1 MiB against EVP_Digest.
  {
    auto digest = s.need<QELi_crypto_digest_gen>();
    std::vector<uint8_t> bytes(1 << 20, 0x5A);
    auto input = s.buffer(bytes.data(), bytes.size());
    auto output = s.buffer();
    const double ours =
        rate(t, bytes.size(), [&] { digest->compute_digest(input.get(), output.get(), u"SHA256"); });
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    uint8_t out[32];
    const double theirs =
        rate(t, bytes.size(), [&] { EVP_Digest(bytes.data(), bytes.size(), out, nullptr, md, nullptr); });
    EVP_MD_free(md);
    rows.push_back({"service SHA-256 1 MiB", "EVP_Digest SHA-256", bytes.size(), ours, theirs});
  }

  // PBKDF2-HMAC-SHA1, 1000 iterations, 32 bytes: throughput in derivations.
  {
    auto pbkdf2 = s.need<QELi_crypto_pkcs5_hash_gen2>();
    auto password = s.buffer(reinterpret_cast<const uint8_t*>("password"), 8);
    auto salt = s.buffer(reinterpret_cast<const uint8_t*>("saltsalt"), 8);
    auto derived = s.buffer();
    int32_t algorithm = 0;
    const double ours = rate(
        t, 1, [&] { pbkdf2->derive_key(password.get(), salt.get(), 1000, 32, &algorithm, derived.get()); });
    uint8_t out[32];
    const double theirs = rate(t, 1, [&] {
      PKCS5_PBKDF2_HMAC_SHA1("password", 8, reinterpret_cast<const unsigned char*>("saltsalt"), 8, 1000, 32,
                             out);
    });
    rows.push_back({"service PBKDF2-SHA1 1000 iterations", "PKCS5_PBKDF2_HMAC_SHA1", 0, ours, theirs});
  }

  if (options.json) {
    std::printf("[\n");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const row& r = rows[i];
      const char* unit = r.bytes == 0 ? "calls" : "bytes";
      char theirs[32] = "null", ratio[32] = "null";
      if (!std::isnan(r.openssl)) {
        std::snprintf(theirs, sizeof theirs, "%.6g", r.openssl);
        std::snprintf(ratio, sizeof ratio, "%.4f", r.ours / r.openssl);
      }
      std::printf(
          "  {\"name\": \"%s\", \"reference\": \"%s\", \"unit\": \"%s\", \"qel_per_second\": %.6g, "
          "\"openssl_per_second\": %s, \"ratio\": %s}%s\n",
          r.name.c_str(), r.reference.c_str(), unit, r.ours, theirs, ratio, i + 1 < rows.size() ? "," : "");
    }
    std::printf("]\n");
  } else {
    std::printf("%-38s %16s %16s %7s   %s\n", "qel", "qel", "OpenSSL", "ratio", "the OpenSSL peer");
    for (const row& r : rows) {
      const bool calls = r.bytes == 0;
      char ours[32], theirs[32] = "-", ratio[16] = "-";
      std::snprintf(ours, sizeof ours, calls ? "%.1f /s" : "%.1f MB/s", calls ? r.ours : r.ours / 1e6);
      if (!std::isnan(r.openssl)) {
        std::snprintf(theirs, sizeof theirs, calls ? "%.1f /s" : "%.1f MB/s",
                      calls ? r.openssl : r.openssl / 1e6);
        std::snprintf(ratio, sizeof ratio, "%.2f", r.ours / r.openssl);
      }
      std::printf("%-38s %16s %16s %7s   %s\n", r.name.c_str(), ours, theirs, ratio, r.reference.c_str());
    }
  }
  return exit_ok;
}

class bench_command final : public Command {
 public:
  bench_command() : Command("bench", "time the sector engine and the services next to OpenSSL") {}

  void declare(CLI::App& app) override {
    app.add_flag("--json", options_.json, "machine-readable output");
    app.add_option("--seconds", options_.seconds, "time per measurement")
        ->capture_default_str()
        ->check(CLI::Range(0.01, 60.0));
  }

  int go(const common_options& common) override { return run_bench(common, options_); }

 private:
  bench_options options_;
};

}  // namespace

QEL_REGISTER_COMMAND(90, bench_command)

}  // namespace qel::cli
