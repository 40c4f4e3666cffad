#include "core/interface_name.h"

namespace qel {
namespace {

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool interface_name_equal(const char* requested, const char* served) noexcept {
  if (requested == nullptr || served == nullptr) {
    return false;
  }
  // Every request is compared with several names at every factory of the tree, and
  // names share the long prefix "class QELi_": equal bytes take the cheap path.
  for (;; ++requested, ++served) {
    const char r = *requested;
    const char s = *served;
    if (r == s) {
      if (r == '\0') {
        return true;
      }
      continue;
    }
    if (ascii_lower(r) != ascii_lower(s)) {
      return false;
    }
  }
}

}  // namespace qel
