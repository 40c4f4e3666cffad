/*
 * Builds a new event, mutex or thread manager for each request and turns a maker's QEL_exception
 * into null; only the event receives the outer factory.
 */
#include "entry/platform_lib_factory.h"

#include "core/interface_name.h"
#include "platform/makers.h"
#include "qel/exception.h"
#include "qel/interface_names.h"

QEL_platform_lib_factory::QEL_platform_lib_factory(QELi_factory* owner) : owner_(qel::share, owner) {}

// This class caches nothing and has no shutdown of its own, so the base's is enough here.
QEL_platform_lib_factory::~QEL_platform_lib_factory() { QEL_factory::shutdown(); }

QELi_instance* QEL_platform_lib_factory::create_own(const qel::requested_name& name, QELi_factory* outer) {
  namespace names = qel::names;
  try {
    if (name.is(names::event)) {
      return qel::make_event(outer);
    }
    if (name.is(names::mutex)) {
      return qel::make_mutex();
    }
    if (name.is(names::thread_manager)) {
      return qel::make_thread_manager();
    }
  } catch (const QEL_exception&) {
    // A platform object that cannot be set up answers null.
  }
  return nullptr;
}
