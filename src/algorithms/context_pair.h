// The context pair that every service operation creates for itself.
#ifndef QEL_ALGORITHMS_CONTEXT_PAIR_H
#define QEL_ALGORITHMS_CONTEXT_PAIR_H

#include "algorithms/resource_lists.h"
#include "toolkit/context.h"

namespace qel {

/// A toolkit library context over a resource list and a crypto context in it. Members
/// are destroyed in reverse order, so the crypto context goes before the library
/// context; objects created in the pair must be destroyed before the pair (declare
/// them after it).
struct context_pair {
  toolkit::library_context_ptr library;
  toolkit::crypto_context_ptr crypto;

  /// Creates both contexts; throws QEL_initialization_exception 0xCC000007 "Unable to
  /// create library context" or "Unable to create cryptographic context".
  explicit context_pair(const toolkit::resource_list& list = service_resource_list);
};

/// Throws QEL_initialization_exception 0xCC000007 with the message.
[[noreturn]] void throw_initialization(const char* message);

}  // namespace qel

#endif
