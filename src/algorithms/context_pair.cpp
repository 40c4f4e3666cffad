/*
 * Creates the two toolkit contexts in order and turns a failed status into an exception.
 */
#include "algorithms/context_pair.h"

#include "qel/exception.h"

namespace qel {

void throw_initialization(const char* message) {
  throw QEL_initialization_exception(message, error_initialization);
}

context_pair::context_pair(const toolkit::resource_list& list) {
  if (toolkit::failed(toolkit::library_context::create(list, 0, library))) {
    throw_initialization("Unable to create library context");
  }
  // Needs the library context made above; if this step throws, that member is still destroyed.
  if (toolkit::failed(toolkit::crypto_context::create(*library, 0, crypto))) {
    throw_initialization("Unable to create cryptographic context");
  }
}

}  // namespace qel
