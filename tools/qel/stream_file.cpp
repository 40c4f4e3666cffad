#include "stream_file.h"

#include <cstring>

#include "failure.h"
#include "qel/crypto.h"
#include "qel_file.h"

namespace qel::cli {
namespace {

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

std::array<uint8_t, stream_header::size> stream_header::encode() const {
  std::array<uint8_t, size> out{};
  std::memcpy(out.data(), qel_file::magic, 8);
  put16(out.data() + 8, version);
  put16(out.data() + 10, qel_file::symmetric);
  put32(out.data() + 12, static_cast<uint32_t>(algorithm));
  put32(out.data() + 16, chunk_size);
  put32(out.data() + 20, key_source);
  put32(out.data() + 24, iterations);
  std::memcpy(out.data() + 28, salt.data(), salt.size());
  std::memcpy(out.data() + mac_offset, mac.data(), mac.size());
  return out;
}

stream_header stream_header::decode(const uint8_t* bytes, const std::string& name) {
  stream_header h;
  const uint32_t kind = uint32_t{bytes[10]} | uint32_t{bytes[11]} << 8;
  if (kind != qel_file::symmetric) {
    fail(name + ": unknown content kind " + std::to_string(kind) + " in a version 2 header");
  }
  h.algorithm = static_cast<int32_t>(get32(bytes + 12));
  if (h.algorithm != qel::algorithm::aes_256_cbc && h.algorithm != qel::algorithm::aes_256_cfb &&
      h.algorithm != qel::algorithm::aes_256_ecb) {
    fail(name + ": unknown algorithm id " + std::to_string(h.algorithm) + " in its header");
  }
  h.chunk_size = get32(bytes + 16);
  if (h.chunk_size < min_chunk || h.chunk_size > max_chunk || (h.chunk_size & (h.chunk_size - 1)) != 0) {
    fail(name + ": damaged header (chunk size " + std::to_string(h.chunk_size) + ")");
  }
  h.key_source = get32(bytes + 20);
  h.iterations = get32(bytes + 24);
  if ((h.key_source == key_file && h.iterations != 0) || (h.key_source == password && h.iterations == 0) ||
      (h.key_source != key_file && h.key_source != password)) {
    fail(name + ": damaged header (key source " + std::to_string(h.key_source) + ", " +
         std::to_string(h.iterations) + " iterations)");
  }
  std::memcpy(h.salt.data(), bytes + 28, salt_size);
  std::memcpy(h.mac.data(), bytes + mac_offset, h.mac.size());
  return h;
}

uint64_t stream_header::ciphertext_size(uint64_t n) const {
  if (algorithm == qel::algorithm::aes_256_cfb) {
    return n;
  }
  return (n / 16 + 1) * 16;
}

}  // namespace qel::cli
