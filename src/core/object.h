// Reference-counting boilerplate shared by the implementation classes.
#ifndef QEL_CORE_OBJECT_H
#define QEL_CORE_OBJECT_H

#include <cstdint>

#include "core/instance_impl.h"

/// Implements add_ref and release of every interface in Ifaces on one count and
/// deletes the Derived object when the count reaches 0. After the interfaces'
/// operations come the virtual destructor and ref_count. When one class implements
/// two independent interfaces, both parts act on the same count, so a reference taken
/// through one may be released through the other.
template <class Derived, class... Ifaces>
class QEL_object : public Ifaces... {
 public:
  int32_t add_ref() override { return refs_.add_ref(); }
  void release() override {
    if (refs_.release()) {
      delete static_cast<Derived*>(this);
    }
  }
  virtual ~QEL_object() = default;
  virtual int32_t ref_count() { return refs_.ref_count(); }

 protected:
  QEL_object() = default;

 private:
  QEL_instance_impl refs_;
};

/// As QEL_object, for the classes without a virtual destructor: release deletes the
/// (final) Derived object directly.
template <class Derived, class Iface>
class QEL_object_nonvirtual : public Iface {
 public:
  int32_t add_ref() override { return refs_.add_ref(); }
  void release() override {
    if (refs_.release()) {
      delete static_cast<Derived*>(this);
    }
  }
  virtual int32_t ref_count() { return refs_.ref_count(); }

 protected:
  QEL_object_nonvirtual() = default;
  ~QEL_object_nonvirtual() = default;

 private:
  QEL_instance_impl refs_;
};

#endif
