// Resource lists: the fixed sets of (object class, algorithm id) pairs that a
// toolkit library context provides.
#ifndef QEL_TOOLKIT_RESOURCE_LIST_H
#define QEL_TOOLKIT_RESOURCE_LIST_H

#include <cstdint>
#include <span>

namespace qel::toolkit {

/// The kinds of toolkit object that a library context can create.
enum class object_class : uint8_t {
  symmetric_cipher,
  digest,
  message_authentication,
  key_generation,
  key_derivation,
  asymmetric_cipher,
  random,
};

/// One implementation entry of a resource list.
struct resource_entry {
  object_class kind;
  int32_t algorithm;  ///< algorithm id in the toolkit's numbering
};

/// A resource list; the entries are static data owned by whoever defines the list.
/// A pair may occur more than once (several implementation entries).
struct resource_list {
  std::span<const resource_entry> entries;

  /// True when some entry has this class and algorithm id.
  constexpr bool provides(object_class kind, int32_t algorithm) const noexcept {
    for (const resource_entry& e : entries) {
      if (e.kind == kind && e.algorithm == algorithm) {
        return true;
      }
    }
    return false;
  }
};

}  // namespace qel::toolkit

#endif
