// Comparison of interface names.
#ifndef QEL_CORE_INTERFACE_NAME_H
#define QEL_CORE_INTERFACE_NAME_H

namespace qel {

/// True when both names have the same length and agree character by character
/// after mapping ASCII letters to one case. Nothing else is normalised. A null name
/// equals nothing.
bool interface_name_equal(const char* requested, const char* served) noexcept;

}  // namespace qel

#endif
