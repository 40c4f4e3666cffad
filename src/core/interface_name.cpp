#include "core/interface_name.h"

namespace qel {
namespace {

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool interface_name_equal(const char* requested, const char* served) noexcept {
  if (requested == nullptr || served == nullptr) {
    return false;
  }
  for (;; ++requested, ++served) {
    if (ascii_lower(*requested) != ascii_lower(*served)) {
      return false;
    }
    if (*requested == '\0') {
      return true;
    }
  }
}

}  // namespace qel
