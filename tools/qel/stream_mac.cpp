#include "stream_mac.h"

#include <limits>

namespace qel::cli {

namespace {
constexpr std::size_t block = 64;
}

stream_hmac::stream_hmac(const session& s, const uint8_t* key, std::size_t key_length)
    : stream_(s.need<QELi_crypto_digest_stream>()),
      digest_(s.buffer()),
      inner_pad_(std::vector<uint8_t>(block, 0x36)),
      outer_pad_(std::vector<uint8_t>(block, 0x5c)) {
  if (key_length > block) {
    fail("an HMAC key of more than 64 bytes");
  }
  for (std::size_t i = 0; i < key_length; ++i) {
    inner_pad_.bytes()[i] ^= key[i];
    outer_pad_.bytes()[i] ^= key[i];
  }
}

void stream_hmac::start() {
  with_library_errors("HMAC-SHA-256", [&] {
    stream_->start(u"SHA256");
    stream_->update(inner_pad_.data(), block);
  });
}

void stream_hmac::update(const uint8_t* data, std::size_t n) {
  with_library_errors("HMAC-SHA-256", [&] {
    while (n > 0) {
      const uint32_t piece =
          static_cast<uint32_t>(std::min<std::size_t>(n, std::numeric_limits<uint32_t>::max()));
      stream_->update(data, piece);
      data += piece;
      n -= piece;
    }
  });
}

void stream_hmac::finish(tag& out) {
  with_library_errors("HMAC-SHA-256", [&] {
    stream_->finish(digest_.get());
    stream_->start(u"SHA256");
    stream_->update(outer_pad_.data(), block);
    stream_->update(digest_->data(), digest_->size());
    stream_->finish(digest_.get());
  });
  std::copy(digest_->data(), digest_->data() + size, out.begin());
  digest_->wipe();
}

secret_bytes hkdf_sha256(const session& s, const uint8_t* ikm, std::size_t ikm_length, const uint8_t* salt,
                         std::size_t salt_length, const uint8_t* info, std::size_t info_length,
                         std::size_t length) {
  // RFC 5869, 2.2: PRK = HMAC(salt, IKM), the salt as the key (at most 64 bytes here).
  stream_hmac::tag prk{};
  {
    stream_hmac extract(s, salt, salt_length);
    extract.start();
    extract.update(ikm, ikm_length);
    extract.finish(prk);
  }
  // 2.3: T(i) = HMAC(PRK, T(i-1) || info || i).
  stream_hmac expand(s, prk.data(), prk.size());
  wipe(prk.data(), prk.size());
  secret_bytes okm{std::vector<uint8_t>()};
  okm.bytes().reserve(length + stream_hmac::size);
  stream_hmac::tag t{};
  for (uint8_t i = 1; okm.size() < length; ++i) {
    expand.start();
    if (i > 1) {
      expand.update(t.data(), t.size());
    }
    expand.update(info, info_length);
    expand.update(&i, 1);
    expand.finish(t);
    okm.bytes().insert(okm.bytes().end(), t.begin(), t.end());
  }
  wipe(t.data(), t.size());
  wipe(okm.bytes().data() + length, okm.size() - length);
  okm.bytes().resize(length);
  return okm;
}

}  // namespace qel::cli
