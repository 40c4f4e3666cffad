// The algorithm-name table and the lookup that turns a caller's algorithm name into
// an algorithm id.
#ifndef QEL_ALGORITHMS_ALGORITHM_TABLE_H
#define QEL_ALGORITHMS_ALGORITHM_TABLE_H

#include <cstdint>
#include <optional>
#include <span>

namespace qel {

struct algorithm_name {
  const char* name;
  int32_t id;
};

/// Every name that lookup_algorithm can find, with its id, in table order (later
/// duplicates of an id, such as DIGEST_NULL after NULL, are kept). The last entry is
/// UNKNOWN with id -1, which counts as not found.
std::span<const algorithm_name> algorithm_names() noexcept;

/// The id of a zero-terminated name of 16-bit code units, or nullopt when not found.
/// Every "-" reads as "_"; each code unit is converted on its own with the current
/// locale's wide-to-multibyte conversion, and a unit that does not become exactly one
/// byte (or is not ASCII) becomes a blank, so only ASCII names can match. The match
/// is exact and case-sensitive; the first equal name wins; id -1 is not found. A null
/// name is not found.
std::optional<int32_t> lookup_algorithm(const char16_t* name);

}  // namespace qel

#endif
