// Test doubles for the randomness tests: scripted entropy sources and a factory that
// serves them (and, if given, a random source of the test's own).
#ifndef QEL_TESTS_SUPPORT_RANDOM_FAKES_H
#define QEL_TESTS_SUPPORT_RANDOM_FAKES_H

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/factory.h"
#include "core/interface_name.h"
#include "core/object.h"
#include "qel/error_codes.h"
#include "qel/exception.h"
#include "qel/interface_names.h"
#include "qel/random.h"

namespace qel::test {

/// What a scripted source does on each call.
enum class entropy_mode { serve, nothing, short_count, zero_produced, throw_continuous_test, throw_foreign };

/// A distinct exception type, to see that exceptions come back unchanged.
struct foreign_error : std::runtime_error {
  foreign_error() : std::runtime_error("foreign source failure") {}
};

template <class Iface>
class scripted_entropy final : public QEL_object<scripted_entropy<Iface>, Iface> {
 public:
  std::atomic<int> calls{0};
  std::vector<uint32_t> requested;  // per call (not thread-safe; single-thread tests)
  std::vector<uint32_t> sizes;
  entropy_mode mode = entropy_mode::serve;
  uint8_t fill = 0x5A;

  uint32_t get_entropy(uint32_t req, uint8_t* buffer, uint32_t buffer_size, uint32_t* produced) override {
    ++calls;
    requested.push_back(req);
    sizes.push_back(buffer_size);
    switch (mode) {
      case entropy_mode::throw_continuous_test:
        throw QEL_exception("Entropy failed continuous test", qel::error_module_state);
      case entropy_mode::throw_foreign:
        throw foreign_error();
      case entropy_mode::nothing:
        if (produced != nullptr) {
          *produced = 0;
        }
        return 0;
      default:
        break;
    }
    if (buffer != nullptr) {
      std::memset(buffer, fill++, buffer_size);
    }
    const uint32_t n = mode == entropy_mode::short_count && buffer_size > 0 ? buffer_size - 1 : buffer_size;
    if (produced != nullptr) {
      *produced = mode == entropy_mode::zero_produced ? 0 : n;
    }
    return n;
  }
};

using fake_entropy = scripted_entropy<QELi_rand_entropy>;
using fake_fips_entropy = scripted_entropy<QELi_rand_entropy_fips>;

/// Serves the given objects (each handed out with add_ref) under their names; holds
/// one reference to each.
class test_factory final : public QEL_factory {
 public:
  test_factory(QELi_rand_entropy* entropy, QELi_rand_entropy_fips* fips, QELi_rand_source* random = nullptr)
      : entropy_(entropy), fips_(fips), random_(random) {
    for (QELi_instance* p : {static_cast<QELi_instance*>(entropy_), static_cast<QELi_instance*>(fips_),
                             static_cast<QELi_instance*>(random_)}) {
      if (p != nullptr) {
        p->add_ref();
      }
    }
  }
  ~test_factory() override {
    for (QELi_instance* p : {static_cast<QELi_instance*>(entropy_), static_cast<QELi_instance*>(fips_),
                             static_cast<QELi_instance*>(random_)}) {
      if (p != nullptr) {
        p->release();
      }
    }
  }

 protected:
  QELi_instance* create_own(const qel::requested_name& name, QELi_factory*) override {
    QELi_instance* served = nullptr;
    if (name.is(names::rand_entropy)) {
      served = entropy_;
    } else if (name.is(names::rand_entropy_fips)) {
      served = fips_;
    } else if (name.is(names::rand_source)) {
      served = random_;
    }
    if (served != nullptr) {
      served->add_ref();
    }
    return served;
  }

 private:
  QELi_rand_entropy* entropy_;
  QELi_rand_entropy_fips* fips_;
  QELi_rand_source* random_;
};

}  // namespace qel::test

#endif
