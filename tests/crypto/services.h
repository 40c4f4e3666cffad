// Shared pieces of the service tests: a factory tree with typed requests, buffers
// from bytes, and a check of a thrown exception's class, code and message.
#ifndef QEL_TESTS_CRYPTO_SERVICES_H
#define QEL_TESTS_CRYPTO_SERVICES_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/buffer.h"
#include "core/interface_ptr.h"
#include "qel/crypto.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "support/expect_failure.h"
#include "support/factory_tree.h"
#include "support/module_state.h"

namespace qel::test {

using bytes = std::vector<uint8_t>;

inline QEL_interface_ptr<QELi_buffer> buffer_of(const bytes& b) {
  QEL_interface_ptr<QELi_buffer> out(new QEL_buffer(1));
  out->assign(b.data(), static_cast<uint32_t>(b.size()));
  return out;
}

/// A buffer that never had storage.
inline QEL_interface_ptr<QELi_buffer> empty_buffer() {
  return QEL_interface_ptr<QELi_buffer>(new QEL_buffer(1));
}

inline bytes bytes_of(QELi_buffer* b) {
  return b->size() == 0 ? bytes{} : bytes(b->data(), b->data() + b->size());
}

inline bytes bytes_of(const std::string& s) { return bytes(s.begin(), s.end()); }

template <class F>
void expect_init_failure(F&& f, const std::string& message) {
  expect_failure<QEL_initialization_exception>(f, error_initialization, message);
}

/// Fixture with a factory tree; resets the module state around each test.
class ServiceTest : public ModuleStateTest {
 protected:
  template <class T>
  QEL_interface_ptr<T> get(const char* name) {
    return tree_.get<T>(name);
  }
  FactoryTree tree_;
};

}  // namespace qel::test

#endif
