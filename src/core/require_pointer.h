// The one answer of the object layer to a null pointer it would have to read through.
#ifndef QEL_CORE_REQUIRE_POINTER_H
#define QEL_CORE_REQUIRE_POINTER_H

#include "qel/error_codes.h"
#include "qel/exception.h"

namespace qel {

/// Throws QEL_invalid_parameter_exception 0xCC000003 "null pointer" when p is null:
/// null buffers, records, names and result pointers are outside every operation's
/// contract, and are refused before anything is read or written.
template <class T>
T* require_pointer(T* p) {
  if (p == nullptr) {
    throw QEL_invalid_parameter_exception("null pointer", error_invalid_parameter);
  }
  return p;
}

}  // namespace qel

#endif
