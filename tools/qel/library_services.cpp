#include "library_services.h"

#if defined(_WIN32)
#include "utf8_win32.h"
#endif

namespace qel::cli {

std::u16string utf16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string disk_algorithm_name(const disk_alg_info& info) {
  std::string name;
  for (char16_t c : info.name) {
    if (c == 0) {
      break;
    }
    // A code unit outside ASCII becomes '?', so the narrowing cast only sees values below 128.
    name += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return name;
}

std::vector<uint8_t> sha256(const session& s, const uint8_t* data, std::size_t n) {
  auto generator = s.need<QELi_crypto_digest_gen>();
  auto input = s.buffer(data, n);
  auto output = s.buffer();
  with_library_errors("SHA-256", [&] { generator->compute_digest(input.get(), output.get(), u"SHA256"); });
  return std::vector<uint8_t>(output->data(), output->data() + output->size());
}

std::vector<uint8_t> hmac_sha256(const session& s, const uint8_t* key, std::size_t key_length,
                                 const std::vector<uint8_t>& message) {
  constexpr std::size_t block = 64;
  secret_bytes k0{std::vector<uint8_t>(block, 0)};
  if (key_length > block) {
    const secret_bytes hashed(sha256(s, key, key_length));
    std::copy(hashed.data(), hashed.data() + hashed.size(), k0.bytes().begin());
  } else {
    std::copy(key, key + key_length, k0.bytes().begin());
  }
  // Sized once: a growing vector would leave copies of the key block behind.
  secret_bytes inner_input{std::vector<uint8_t>(block + message.size())};
  for (std::size_t i = 0; i < block; ++i) {
    inner_input.bytes()[i] = k0.bytes()[i] ^ 0x36;
  }
  std::copy(message.begin(), message.end(), inner_input.bytes().begin() + block);
  const secret_bytes inner(sha256(s, inner_input.data(), inner_input.size()));
  secret_bytes outer_input{std::vector<uint8_t>(block + inner.size())};
  for (std::size_t i = 0; i < block; ++i) {
    outer_input.bytes()[i] = k0.bytes()[i] ^ 0x5c;
  }
  std::copy(inner.data(), inner.data() + inner.size(), outer_input.bytes().begin() + block);
  return sha256(s, outer_input.data(), outer_input.size());
}

uint32_t verify_file(QELi_integrity_check& check, const std::string& path) {
#if defined(_WIN32)
  const std::wstring wide = utf16(path);
  const std::u16string units(wide.begin(), wide.end());
  return check.verify_file_w(units.c_str());
#else
  return check.verify_file(path.c_str());
#endif
}

secret_bytes random_bytes(const session& s, std::size_t n) {
  auto generator = s.need<QELi_rand_source>();
  secret_bytes out{std::vector<uint8_t>(n)};
  with_library_errors("random generator",
                      [&] { generator->get_random(static_cast<uint32_t>(n), out.bytes().data()); });
  return out;
}

bool equal_in_constant_time(const uint8_t* a, const uint8_t* b, std::size_t n) {
  // The loop visits all n bytes and collects differences without branching on them; volatile keeps
  // the compiler from adding an early exit. With n = 0 the result is true.
  volatile uint8_t difference = 0;
  for (std::size_t i = 0; i < n; ++i) {
    difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
  }
  return difference == 0;
}

}  // namespace qel::cli
