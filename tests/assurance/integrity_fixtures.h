// Test support for the integrity check: trailers made independently with OpenSSL's
// HMAC, a reader over bytes in memory that records its reads, and scratch files.
#ifndef QEL_TESTS_ASSURANCE_INTEGRITY_FIXTURES_H
#define QEL_TESTS_ASSURANCE_INTEGRITY_FIXTURES_H

#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "assurance/integrity_key.h"
#include "assurance/integrity_trailer.h"
#include "qel/assurance.h"
#include "support/scratch_dir.h"

namespace qel::test {

using bytes = std::vector<uint8_t>;

inline bytes random_bytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes b(n);
  for (auto& x : b) {
    x = static_cast<uint8_t>(rng());
  }
  return b;
}

/// The MAC of `length` bytes over the ranges of data, computed with OpenSSL: the
/// HMAC-SHA-256 value, then the inner digest SHA-256((key ^ ipad) || message).
inline bytes openssl_integrity_mac(const bytes& data, const std::vector<integrity_range>& ranges,
                                   std::size_t length, const uint8_t* key = integrity_key,
                                   std::size_t key_size = integrity_key_size) {
  bytes message;
  for (const auto& r : ranges) {
    if (uint64_t{r.offset} + r.length > data.size()) {
      throw std::out_of_range("range outside the data");
    }
    message.insert(message.end(), data.begin() + r.offset, data.begin() + r.offset + r.length);
  }
  bytes out(64);
  unsigned n = 0;
  static const uint8_t none = 0;
  HMAC(EVP_sha256(), key, static_cast<int>(key_size), message.empty() ? &none : message.data(),
       message.size(), out.data(), &n);
  bytes inner(64, 0x36);
  for (std::size_t i = 0; i < key_size; ++i) {
    inner[i] ^= key[i];
  }
  inner.insert(inner.end(), message.begin(), message.end());
  SHA256(inner.data(), inner.size(), out.data() + 32);
  out.resize(length);
  return out;
}

/// A trailer for data with the given ranges and MAC length, its MAC made by OpenSSL.
inline integrity_trailer make_trailer(const bytes& data, const std::vector<integrity_range>& ranges,
                                      uint16_t mac_length = 32) {
  integrity_trailer t;
  t.mac_length = mac_length;
  const bytes mac = openssl_integrity_mac(data, ranges, mac_length > 64 ? 64 : mac_length);
  std::memcpy(t.mac, mac.data(), mac.size());
  t.range_count = static_cast<uint32_t>(ranges.size());
  for (std::size_t i = 0; i < ranges.size() && i < integrity_trailer::max_ranges; ++i) {
    t.ranges[i] = ranges[i];
  }
  return t;
}

inline void append(bytes& data, const integrity_trailer& t) {
  uint8_t raw[integrity_trailer::size];
  t.encode(raw);
  data.insert(data.end(), raw, raw + sizeof raw);
}

/// A caller's reader over bytes in memory; its count is never touched by the
/// check, so it lives on the stack. Records every read_at; may be told to throw or
/// to refuse reads, always or for some.
class MemoryReader : public QELi_integrity_reader {
 public:
  explicit MemoryReader(bytes data) : data_(std::move(data)) {}
  int32_t add_ref() override { return ++adds_; }
  void release() override { ++releases_; }
  uint32_t read_at(uint32_t offset, uint32_t length, uint8_t* buffer) override {
    reads.emplace_back(offset, length);
    if (throws || (throw_if && throw_if(offset, length))) {
      throw std::runtime_error("read_at fails");
    }
    if (refuse && refuse(offset, length)) {
      return 0;
    }
    if (uint64_t{offset} + length > data_.size()) {
      return 0;
    }
    std::memcpy(buffer, data_.data() + offset, length);
    return 1;
  }
  uint32_t total_size() override { return static_cast<uint32_t>(data_.size()); }

  std::vector<std::pair<uint32_t, uint32_t>> reads;
  bool throws = false;
  std::function<bool(uint32_t offset, uint32_t length)> refuse;
  std::function<bool(uint32_t offset, uint32_t length)> throw_if;
  int adds_ = 0;
  int releases_ = 0;

 private:
  bytes data_;
};

/// A directory of its own under the system's temporary directory, removed at scope end.
class ScratchDir {
 public:
  ScratchDir() : path_(make_scratch_directory("qel-integrity-")) {}
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::filesystem::path file(const std::filesystem::path& name, const bytes& content) const {
    const auto p = path_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return p;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline bytes read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qel::test

#endif
