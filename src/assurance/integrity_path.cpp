/*
 * Converts UTF-16 to UTF-8 one code point at a time, joining surrogate pairs before the length of
 * one to four bytes is chosen. On failure out may hold the part converted so far.
 */
#include "assurance/integrity_path.h"

#include <cstdint>

namespace qel {

bool utf16_path_to_utf8(const char16_t* path, std::string& out) {
  out.clear();
  if (path == nullptr) {
    return false;
  }
  for (const char16_t* p = path; *p != 0; ++p) {
    uint32_t c = *p;
    if (c >= 0xD800 && c <= 0xDBFF) {
      // p[1] may be the terminating zero, which is no low surrogate, so a high one at the end is
      // refused.
      const uint32_t low = p[1];
      if (low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++p;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

}  // namespace qel
