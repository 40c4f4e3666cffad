/*
 * Converts hex text to bytes by pairing digits, high nibble first, and bytes back to lowercase
 * text without separators, so a round trip normalises case and spacing.
 */
#include "support/hex.h"

#include <stdexcept>

namespace qel::test {
namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  throw std::invalid_argument(std::string("not a hex digit: ") + c);
}

}  // namespace

std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  // Holds the first digit of a pair; -1 means none is pending. Blanks leave it alone, so they may
  // even split a pair.
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\n' || c == '\t') {
      continue;
    }
    const int d = digit(c);
    if (high < 0) {
      high = d;
    } else {
      // For "5A", high is 5 and d is 10, giving 0x5A.
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) {
    throw std::invalid_argument("odd number of hex digits");
  }
  return out;
}

std::string to_hex(const uint8_t* data, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

}  // namespace qel::test
