// The piecewise digest extension: the same digests as OpenSSL for every way of
// cutting the message into pieces, and its refusals.
#include <openssl/evp.h>

#include <random>

#include "qel/digest_stream.h"
#include "services.h"
#include "support/hex.h"

namespace qel::test {
namespace {

class DigestStream : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    stream_ = get<QELi_crypto_digest_stream>(names::crypto_digest_stream);
    ASSERT_TRUE(stream_);
  }
  QEL_interface_ptr<QELi_crypto_digest_stream> stream_;
};

bytes openssl_digest(const char* name, const bytes& message) {
  bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EXPECT_EQ(
      EVP_Digest(message.data(), message.size(), out.data(), &length, EVP_get_digestbyname(name), nullptr),
      1);
  out.resize(length);
  return out;
}

TEST_F(DigestStream, EveryCutGivesOpenSslsDigest) {
  struct algorithm {
    const char16_t* ours;
    const char* openssl;
  };
  const algorithm algorithms[] = {{u"SHA256", "SHA256"}, {u"SHA1", "SHA1"}};
  std::mt19937 random(7);
  bytes message(3000);
  for (auto& b : message) {
    b = static_cast<uint8_t>(random());
  }
  // Pieces around the 64-byte block: empty ones, single bytes, block boundaries.
  const std::size_t piece_sizes[] = {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 512, 3000};
  for (const algorithm& a : algorithms) {
    for (std::size_t total : {std::size_t{0}, std::size_t{3}, std::size_t{64}, std::size_t{3000}}) {
      const bytes part(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(total));
      const bytes expected = openssl_digest(a.openssl, part);
      for (std::size_t piece : piece_sizes) {
        stream_->start(a.ours);
        std::size_t done = 0;
        if (piece == 0) {
          stream_->update(nullptr, 0);
          stream_->update(part.data(), static_cast<uint32_t>(part.size()));
        } else {
          while (done < total) {
            const std::size_t n = std::min(piece, total - done);
            stream_->update(part.data() + done, static_cast<uint32_t>(n));
            done += n;
          }
        }
        auto output = buffer_of(bytes(100, 0xEE));
        stream_->finish(output.get());
        EXPECT_EQ(to_hex(bytes_of(output.get())), to_hex(expected))
            << "total " << total << " piece " << piece;
      }
    }
  }
}

TEST_F(DigestStream, StartDiscardsAMessageInProgressAndFinishEndsIt) {
  stream_->start(u"SHA1");
  stream_->update(reinterpret_cast<const uint8_t*>("xyz"), 3);
  stream_->start(u"SHA256");
  stream_->update(reinterpret_cast<const uint8_t*>("abc"), 3);
  auto output = empty_buffer();
  stream_->finish(output.get());
  EXPECT_EQ(to_hex(bytes_of(output.get())),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Ended: a second finish or an update needs a new start.
  auto kept = buffer_of(bytes_of("kept"));
  expect_init_failure([&] { stream_->finish(kept.get()); }, "Digest final failure");
  EXPECT_EQ(bytes_of(kept.get()), bytes_of("kept"));
  expect_init_failure([&] { stream_->update(reinterpret_cast<const uint8_t*>("a"), 1); },
                      "Digest update failure");
}

TEST_F(DigestStream, Refusals) {
  struct row {
    const char16_t* name;
    const char* message;
  };
  const row rows[] = {
      {u"sha256", "Invalid algorithm passed"},
      {u"UNKNOWN", "Invalid algorithm passed"},
      {u"MD5", "Failed to create digest cryptographic object"},
      {u"AES_256_CBC", "Failed to create digest cryptographic object"},
  };
  for (const row& r : rows) {
    expect_init_failure([&] { stream_->start(r.name); }, r.message);
    expect_init_failure([&] { stream_->update(reinterpret_cast<const uint8_t*>("a"), 1); },
                        "Digest update failure");
  }
  // A null piece of non-zero length abandons the message.
  stream_->start(u"SHA256");
  expect_init_failure([&] { stream_->update(nullptr, 1); }, "Digest update failure");
  auto output = empty_buffer();
  expect_init_failure([&] { stream_->finish(output.get()); }, "Digest final failure");
  // A null output leaves the message in progress.
  stream_->start(u"SHA256");
  EXPECT_THROW(stream_->finish(nullptr), QEL_invalid_parameter_exception);
  stream_->finish(output.get());
  EXPECT_EQ(output->size(), 32u);
}

TEST_F(DigestStream, ErrorStateRefusesConstructionAndCalls) {
  stream_->start(u"SHA256");
  enter_error_state();
  EXPECT_FALSE(get<QELi_crypto_digest_stream>(names::crypto_digest_stream));
  auto output = buffer_of(bytes_of("kept"));
  expect_error_state([&] { stream_->start(u"SHA256"); });
  expect_error_state([&] { stream_->update(reinterpret_cast<const uint8_t*>("a"), 1); });
  expect_error_state([&] { stream_->finish(output.get()); });
  EXPECT_EQ(bytes_of(output.get()), bytes_of("kept"));
}

}  // namespace
}  // namespace qel::test
