#include "qel_file.h"

#include <cstring>

#include "failure.h"

namespace qel::cli {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Yields 8 + 2 + 2 + 4 * 4 = 28 bytes, which is mac_offset; a field added here would move the MAC
// away from where decode reads it.
std::vector<uint8_t> first_fields(const qel_file& f) {
  std::vector<uint8_t> out(qel_file::magic, qel_file::magic + 8);
  put16(out, qel_file::current_version);
  put16(out, f.kind);
  put32(out, static_cast<uint32_t>(f.algorithm));
  put32(out, f.plaintext_length);
  put32(out, static_cast<uint32_t>(f.ciphertext.size()));
  put32(out, static_cast<uint32_t>(f.seed.size()));
  return out;
}

}  // namespace

std::vector<uint8_t> qel_file::encode() const {
  std::vector<uint8_t> out = first_fields(*this);
  out.insert(out.end(), mac, mac + mac_size);
  out.insert(out.end(), seed.begin(), seed.end());
  out.insert(out.end(), ciphertext.begin(), ciphertext.end());
  return out;
}

// Same order as encode but without the MAC, which cannot cover itself. Set every other field
// before computing it.
std::vector<uint8_t> qel_file::authenticated_bytes() const {
  std::vector<uint8_t> out = first_fields(*this);
  out.insert(out.end(), seed.begin(), seed.end());
  out.insert(out.end(), ciphertext.begin(), ciphertext.end());
  return out;
}

qel_file qel_file::decode(const std::vector<uint8_t>& file, const std::string& name) {
  if (file.size() < 8 || std::memcmp(file.data(), magic, 8) != 0) {
    fail(name + " is not a qel encrypted file (no QELFILE header)");
  }
  if (file.size() < fixed_size) {
    fail(name + " is truncated: its header is incomplete");
  }
  const uint8_t* p = file.data();
  if (get16(p + 8) == 2) {
    fail(name + " holds AES ciphertext in chunks (format version 2): use qel decrypt");
  }
  if (get16(p + 8) != current_version) {
    fail(name + " has format version " + std::to_string(get16(p + 8)) + "; this qel reads versions 1 and 2");
  }
  qel_file f;
  f.kind = get16(p + 10);
  if (f.kind != symmetric && f.kind != rsa) {
    fail(name + ": unknown content kind " + std::to_string(f.kind));
  }
  f.algorithm = static_cast<int32_t>(get32(p + 12));
  f.plaintext_length = get32(p + 16);
  const uint64_t ciphertext_length = get32(p + 20);
  const uint32_t seed_length = get32(p + 24);
  if (seed_length > max_seed) {
    fail(name + ": damaged header (IV seed of " + std::to_string(seed_length) + " bytes)");
  }
  std::memcpy(f.mac, p + mac_offset, mac_size);
  const uint64_t expected = fixed_size + uint64_t{seed_length} + ciphertext_length;
  if (file.size() < expected) {
    fail(name + " is truncated: " + std::to_string(file.size()) + " bytes, its header announces " +
         std::to_string(expected));
  }
  if (file.size() > expected) {
    fail(name + " is damaged: " + std::to_string(file.size() - expected) + " bytes after the ciphertext");
  }
  f.seed.assign(p + fixed_size, p + fixed_size + seed_length);
  f.ciphertext.assign(p + fixed_size + seed_length, p + file.size());
  return f;
}

}  // namespace qel::cli
