// The root interface. Every object the library hands out is reached through an
// interface deriving from QELi_instance and is reference counted.
#ifndef QEL_INSTANCE_H
#define QEL_INSTANCE_H

#include <cstdint>

#include "qel/platform_abi.h"

/// Root of every interface. Interfaces hold no data and declare no destructor: a
/// caller never deletes an object, it releases it.
///
/// Both operations are safe from any thread on a live object.
class QEL_VISIBLE QELi_instance {
 public:
  /// Takes one more reference; returns the count after the increment.
  virtual int32_t add_ref() = 0;
  /// Drops one reference; the object is deleted by the release that brings the
  /// count to 0, after which no pointer to it may be used.
  virtual void release() = 0;
};

#endif
