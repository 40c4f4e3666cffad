// The integrity check of arbitrary data, read through a caller's reader and from a
// file, against a plain model of the trailer rule: every candidate offset from the
// end down to 253 read on its own, byte by byte, the fields tested, the ranges read
// in pieces of at most 8192 bytes and hashed with OpenSSL's HMAC-SHA-256.
//
// The reader may report another size than its data, refuse reads that touch a
// chosen region or that are longer than a chosen length, and refuse by throwing;
// the check must answer what the model answers in every case.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "assurance/integrity_key.h"
#include "fuzz_support.h"
#include "qel/assurance.h"
#include "qel/interface_names.h"

namespace {

using qel::fuzz::bytes;
using qel::fuzz::check;

constexpr std::size_t trailer_size = 252;
constexpr uint8_t magic[16] = {'T', 'y', 'v', 'I', 'n', 't', 'e', 'g', 'r', 'i', 't', 'y', 'C', 'h', 'k', 0};

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// What a reader does: its data, the size it reports, and which reads it refuses.
struct reader_rules {
  bytes data;
  uint32_t reported_size = 0;
  uint32_t bad_from = 0;  // reads touching [bad_from, bad_to) fail
  uint32_t bad_to = 0;
  uint32_t longest = UINT32_MAX;  // longer reads fail
  bool throws = false;            // a refused read throws instead of answering 0

  bool readable(uint64_t offset, uint32_t length) const {
    const uint64_t end = offset + length;
    return end <= data.size() && length <= longest && (end <= bad_from || offset >= bad_to || length == 0);
  }
};

class fuzz_reader final : public QELi_integrity_reader {
 public:
  explicit fuzz_reader(const reader_rules& rules) : rules_(rules) {}
  int32_t add_ref() override { return 1; }
  void release() override {}
  uint32_t read_at(uint32_t offset, uint32_t length, uint8_t* buffer) override {
    if (!rules_.readable(offset, length)) {
      if (rules_.throws) {
        throw std::runtime_error("unreadable");
      }
      return 0;
    }
    if (length != 0) {
      std::memcpy(buffer, rules_.data.data() + offset, length);
    }
    return 1;
  }
  uint32_t total_size() override { return rules_.reported_size; }

 private:
  const reader_rules& rules_;
};

// HMAC-SHA-256 under the integrity key, followed by the inner digest: the 64 bytes
// of which a trailer's MAC is a prefix.
bytes mac_sequence(const bytes& message) {
  uint8_t block[64] = {};
  std::memcpy(block, qel::integrity_key, qel::integrity_key_size);
  bytes inner_input(64 + message.size());
  for (int i = 0; i < 64; ++i) {
    inner_input[i] = block[i] ^ 0x36;
  }
  std::copy(message.begin(), message.end(), inner_input.begin() + 64);
  uint8_t inner[32];
  unsigned int n = 0;
  check(EVP_Digest(inner_input.data(), inner_input.size(), inner, &n, EVP_sha256(), nullptr) == 1, "SHA-256");
  uint8_t outer[32];
  check(HMAC(EVP_sha256(), qel::integrity_key, static_cast<int>(qel::integrity_key_size), message.data(),
             message.size(), outer, &n) != nullptr,
        "HMAC");
  bytes out(64);
  std::memcpy(out.data(), outer, 32);
  std::memcpy(out.data() + 32, inner, 32);
  return out;
}

// The trailer rule, read byte by byte.
struct model_result {
  uint32_t verified = 0;
  std::optional<std::size_t> trailer_at;  // where the trailer was found
};

model_result model(const reader_rules& r) {
  model_result result;
  const uint64_t n = r.reported_size;
  if (n < trailer_size) {
    return result;
  }
  // From n - 252 down, one byte at a time, while the offset stays above 252.
  std::optional<uint64_t> found;
  for (auto offset = static_cast<int64_t>(n - trailer_size);; --offset) {
    if (r.readable(static_cast<uint64_t>(offset), trailer_size) &&
        std::memcmp(r.data.data() + offset, magic, 16) == 0) {
      found = static_cast<uint64_t>(offset);
      break;
    }
    if (offset - 1 <= static_cast<int64_t>(trailer_size)) {
      break;
    }
  }
  if (!found || *found == 0) {
    return result;
  }
  result.trailer_at = *found;
  const uint8_t* t = r.data.data() + *found;
  const uint16_t mac_length = le16(t + 22);
  const uint32_t count = le32(t + 88);
  if (le32(t + 16) != trailer_size || le16(t + 20) != 1 || mac_length == 0 || mac_length > 64 || count > 20) {
    return result;
  }
  bytes message;
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t position = le32(t + 92 + 8 * i);
    uint32_t remaining = le32(t + 96 + 8 * i);
    while (remaining > 0) {
      const uint32_t chunk = remaining < 8192 ? remaining : 8192;
      if (position > UINT32_MAX || !r.readable(position, chunk)) {
        return result;
      }
      message.insert(message.end(), r.data.begin() + static_cast<std::ptrdiff_t>(position),
                     r.data.begin() + static_cast<std::ptrdiff_t>(position + chunk));
      position += chunk;
      remaining -= chunk;
    }
  }
  const bytes mac = mac_sequence(message);
  result.verified = std::memcmp(mac.data(), t + 24, mac_length) == 0 ? 1 : 0;
  return result;
}

// A trailer from a compact description, appended to the data, so that runs reach
// the field tests and the MAC without having to find the magic first.
void append_trailer(qel::fuzz::input& in, bytes& data) {
  uint8_t t[trailer_size] = {};
  std::memcpy(t, magic, 16);
  put32(t + 16, in.flag() ? trailer_size : in.u32());
  t[20] = in.flag() ? 1 : in.u8();
  t[22] = static_cast<uint8_t>(in.small(70));
  const uint32_t count = in.small(22);
  put32(t + 88, count);
  const auto covered = static_cast<uint32_t>(data.size());
  for (uint32_t i = 0; i < count && i < 20; ++i) {
    const bool whole = in.flag();
    put32(t + 92 + 8 * i, whole ? 0 : in.small(covered + 300));
    put32(t + 96 + 8 * i, whole ? covered : in.small(covered + 300));
  }
  data.insert(data.end(), t, t + trailer_size);
}

// Writes the right MAC into the trailer the model finds (when its ranges do not
// cover the MAC itself, the result then verifies).
void stamp(reader_rules& r) {
  const model_result m = model(r);
  if (!m.trailer_at) {
    return;
  }
  uint8_t* t = r.data.data() + *m.trailer_at;
  const uint32_t count = le32(t + 88);
  bytes message;
  for (uint32_t i = 0; i < count && i < 20; ++i) {
    const uint64_t at = le32(t + 92 + 8 * i);
    const uint64_t length = le32(t + 96 + 8 * i);
    if (at + length > r.data.size()) {
      return;
    }
    message.insert(message.end(), r.data.begin() + static_cast<std::ptrdiff_t>(at),
                   r.data.begin() + static_cast<std::ptrdiff_t>(at + length));
  }
  const bytes mac = mac_sequence(message);
  std::memcpy(t + 24, mac.data(), 64);
}

// One scratch file per process, in the system's temporary folder, removed at exit.
struct scratch_file {
  std::string path =
      (std::filesystem::temp_directory_path() /
       ("qel_fuzz_integrity." + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
          .string();
  ~scratch_file() { std::remove(path.c_str()); }
};

const std::string& scratch_path() {
  static const scratch_file file;
  return file.path;
}

}  // namespace

// Input: options, the reader's rules, an optional trailer description, then the data.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static QEL_interface_ptr<QELi_integrity_check> integrity =
      qel::fuzz::service<QELi_integrity_check>(qel::names::integrity_check);
  qel::fuzz::input in(data, size);
  const uint8_t options = in.u8();
  reader_rules r;
  const uint32_t repeat = 1 + in.small(9);  // long data from short inputs
  const int32_t size_change = static_cast<int8_t>(in.u8());
  const bool bad_region = in.flag();
  const uint32_t bad_from = in.u16();
  const uint32_t bad_length = in.small(600);
  const bool short_reads = in.flag();
  const uint32_t longest = in.u16();
  r.throws = in.flag();
  const bool with_trailer = (options & 1) != 0;
  const bytes description = with_trailer ? in.chunk(200) : bytes{};
  const bytes tail = in.rest();
  for (uint32_t i = 0; i < repeat; ++i) {
    r.data.insert(r.data.end(), tail.begin(), tail.end());
  }
  if (with_trailer) {
    qel::fuzz::input described(description.data(), description.size());
    append_trailer(described, r.data);
  }
  const auto n = static_cast<uint32_t>(r.data.size());
  r.reported_size = n;
  if ((options & 4) != 0) {
    stamp(r);
  }

  // The file: what the model answers over the plain bytes.
  {
    std::FILE* f = std::fopen(scratch_path().c_str(), "wb");
    check(f != nullptr, "scratch file");
    check(r.data.empty() || std::fwrite(r.data.data(), r.data.size(), 1, f) == 1, "scratch file write");
    std::fclose(f);
    const uint32_t from_file = (options & 8) != 0 ? [&] {
      const std::string& p = scratch_path();
      const std::u16string wide(p.begin(), p.end());
      return integrity->verify_file_w(wide.c_str());
    }()
                                                  : integrity->verify_file(scratch_path().c_str());
    check(from_file == model(r).verified, "verify_file differs from the model");
  }

  // The reader, with its rules.
  r.reported_size = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(n) + size_change));
  if (bad_region) {
    r.bad_from = bad_from;
    r.bad_to = bad_from + bad_length;
  }
  if (short_reads) {
    r.longest = longest;
  }
  fuzz_reader reader(r);
  check(integrity->verify_reader(&reader) == model(r).verified, "verify_reader differs from the model");
  return 0;
}
