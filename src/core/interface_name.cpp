/*
 * Matches interface names by length, then by raw bytes, then with ASCII case folding that ignores
 * the locale.
 */
#include "core/interface_name.h"

#include <cstring>

namespace qel {
namespace {

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_folded(const char* a, const char* b, std::size_t n) noexcept {
  if (std::memcmp(a, b, n) == 0) {
    return true;  // the usual case: the caller spelled it as served
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Only differing bytes are folded: 'q' against 'Q' passes, '[' against '{' fails although they
    // also differ by 32.
    if (a[i] != b[i] && ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool interface_name_equal(const char* requested, const char* served) noexcept {
  if (requested == nullptr || served == nullptr) {
    return false;
  }
  return requested_name(requested).is(served);
}

requested_name::requested_name(const char* text) noexcept
    : text_(text), length_(text != nullptr ? std::strlen(text) : 0) {}

bool requested_name::is(std::string_view served) const noexcept {
  // Lengths must agree first, because equal_folded reads length_ bytes from both names; the null
  // test stops a null name matching an empty one.
  return text_ != nullptr && length_ == served.size() && equal_folded(text_, served.data(), length_);
}

}  // namespace qel
