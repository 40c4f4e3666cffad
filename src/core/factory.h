// The base of the four factory kinds: the chain of sub-factories and the walk of a
// request through it.
#ifndef QEL_CORE_FACTORY_H
#define QEL_CORE_FACTORY_H

#include <cstdint>

#include "core/instance_impl.h"
#include "core/interface_name.h"
#include "qel/factory.h"

/// A factory with a chain of up to 100 sub-factories. A request goes to the
/// sub-factories in the order they were added, depth first, and only when none
/// answers to the factory's own names (create_own).
class QEL_factory : public QELi_factory {
 public:
  static constexpr uint32_t max_sub_factories = 100;

  QEL_factory() noexcept = default;
  QEL_factory(const QEL_factory&) = delete;
  QEL_factory& operator=(const QEL_factory&) = delete;

  int32_t add_ref() override { return refs_.add_ref(); }
  void release() override {
    if (refs_.release()) {
      delete this;
    }
  }
  /// Shuts down and releases every sub-factory, in order, and empties the chain.
  void shutdown() override;
  /// outer null becomes this factory; then the chain, then create_own.
  QELi_instance* create_interface(const char* name, QELi_factory* outer) override;

  virtual ~QEL_factory();
  virtual int32_t ref_count() { return refs_.ref_count(); }
  /// Appends sub to the chain, taking over the caller's reference; false (nothing
  /// added) when the chain is full.
  virtual bool add_factory(QELi_factory* sub);

  uint32_t sub_factory_count() const noexcept { return count_; }

 protected:
  /// The factory's own names: the object for `name` with a reference for the caller,
  /// or null when the name is not one of them.
  virtual QELi_instance* create_own(const qel::requested_name& name, QELi_factory* outer);

 private:
  QEL_instance_impl refs_;
  QELi_factory* subs_[max_sub_factories] = {};
  uint32_t count_ = 0;
};

#endif
