// File names of 16-bit code units, converted to the narrow encoding that the
// platform's file streams take (UTF-8 here).
#ifndef QEL_ASSURANCE_INTEGRITY_PATH_H
#define QEL_ASSURANCE_INTEGRITY_PATH_H

#include <string>

namespace qel {

/// UTF-8 form of the zero-terminated UTF-16 text at path into out; false for a
/// null path or an unpaired surrogate (such a name has no UTF-8 form). May throw
/// std::bad_alloc.
bool utf16_path_to_utf8(const char16_t* path, std::string& out);

}  // namespace qel

#endif
