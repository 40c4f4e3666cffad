// Comparison of interface names.
#ifndef QEL_CORE_INTERFACE_NAME_H
#define QEL_CORE_INTERFACE_NAME_H

#include <cstddef>
#include <string_view>

namespace qel {

/// True when both names have the same length and agree character by character
/// after mapping ASCII letters to one case. Nothing else is normalised. A null name
/// equals nothing.
bool interface_name_equal(const char* requested, const char* served) noexcept;

/// A requested interface name, measured once and then compared with the names a
/// factory serves. A request walks every factory of the tree and is compared with
/// dozens of names that share the prefix "class QELi_"; comparing lengths first
/// rejects nearly all of them without reading a character.
class requested_name {
 public:
  explicit requested_name(const char* text) noexcept;

  /// The same answer as interface_name_equal(text(), served).
  bool is(std::string_view served) const noexcept;
  const char* text() const noexcept { return text_; }

 private:
  const char* text_;
  std::size_t length_;
};

}  // namespace qel

#endif
