// Choosing one implementation of an algorithm: a preference list, best first, each
// entry a name and a getter that answers null where this processor or this build
// cannot run it; the first entry that answers is taken. The last entry of every
// list is one that always answers (the portable or scalar code).
#ifndef QEL_DISK_CHOOSER_H
#define QEL_DISK_CHOOSER_H

#include <cstddef>

namespace qel::disk {

template <class Impl>
struct candidate {
  /// Short name of the path ("VAES-512", "AES-NI", "portable", ...).
  const char* name;
  const Impl* (*get)() noexcept;
};

template <class Impl>
struct choice {
  const char* name = nullptr;
  const Impl* impl = nullptr;
};

/// The first candidate of the list whose getter answers. The getters read the
/// processor features each time, so the forced-path tests (features masked) get
/// the next one.
template <class Impl, std::size_t N>
choice<Impl> choose(const candidate<Impl> (&preference)[N]) noexcept {
  for (const candidate<Impl>& c : preference) {
    if (const Impl* impl = c.get()) {
      return {c.name, impl};
    }
  }
  return {};
}

}  // namespace qel::disk

#endif
