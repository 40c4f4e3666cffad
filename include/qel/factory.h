// Factories: every object of the library is requested from the root factory by
// interface name (see qel/interface_names.h).
#ifndef QEL_FACTORY_H
#define QEL_FACTORY_H

#include "qel/instance.h"

/// A node of the factory tree.
class QEL_VISIBLE QELi_factory : public QELi_instance {
 public:
  /// Empties the chain of sub-factories (each is shut down and released) and drops
  /// the cached objects. The factory stays usable for the names it serves itself.
  /// Call it on the root, then release the root, to end the use of a tree.
  virtual void shutdown() = 0;
  /// Creates or hands out the object behind `name` ("class QELi_buffer", ...),
  /// compared without regard to ASCII case. `outer` is the factory that later
  /// requests of the new object go to; null means this factory.
  ///
  /// Returns the object with one reference for the caller, or null when no factory
  /// of the tree serves the name (a null name included) or the object could not be
  /// constructed. The result points at the requested interface's part of the object
  /// (static_cast it to the interface that was asked for).
  virtual QELi_instance* create_interface(const char* name, QELi_factory* outer) = 0;
};

#endif
