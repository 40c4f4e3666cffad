// The boundary where callers share the library's ABI (core/boundary.h): caller code
// runs under a plain try/catch.
#include <exception>

#include "core/boundary.h"

namespace qel::boundary {

bool call_out(void (*fn)(void*), void* context, failure_handler on_failure, void* handler_context) noexcept {
  try {
    fn(context);
    return true;
  } catch (const std::exception& e) {
    on_failure(handler_context,
               thrown{[](const void* x) { return static_cast<const std::exception*>(x)->what(); }, &e});
  } catch (...) {
    on_failure(handler_context, thrown{nullptr, nullptr});
  }
  return false;
}

}  // namespace qel::boundary
