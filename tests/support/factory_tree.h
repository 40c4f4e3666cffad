// Test support: a factory tree that is shut down and released at scope end.
#ifndef QEL_TEST_SUPPORT_FACTORY_TREE_H
#define QEL_TEST_SUPPORT_FACTORY_TREE_H

#include <gtest/gtest.h>

#include "core/interface_ptr.h"
#include "qel/qel.h"

namespace qel::test {

class FactoryTree {
 public:
  FactoryTree() : root_(QEL_create_interface_factory()) {}
  FactoryTree(const FactoryTree&) = delete;
  FactoryTree& operator=(const FactoryTree&) = delete;
  ~FactoryTree() {
    if (root_ != nullptr) {
      root_->shutdown();
      root_->release();
    }
  }
  QELi_factory* root() const { return root_; }

  /// Requests `name` and type-tests the result as T; the caller owns the reference.
  template <class T>
  QEL_interface_ptr<T> get(const char* name) const {
    return QEL_interface_ptr<T>(qel_request<T>(root_, name));
  }

 private:
  QELi_factory* root_;
};

}  // namespace qel::test

#endif
