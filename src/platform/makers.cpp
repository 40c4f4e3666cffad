/*
 * Builds each platform object with new and returns it as a QELi_instance, converting through its
 * service interface first; constructor exceptions pass through to the caller.
 */
#include "platform/makers.h"

#include "platform/win32_event.h"
#include "platform/win32_mutex.h"
#include "platform/win32_thread_manager.h"

namespace qel {

QELi_instance* make_event(QELi_factory* outer) {
  return static_cast<QELi_event*>(new QEL_win32_event(outer));
}

QELi_instance* make_mutex() { return static_cast<QELi_mutex*>(new QEL_win32_mutex()); }

QELi_instance* make_thread_manager() {
  return static_cast<QELi_thread_manager*>(new QEL_win32_thread_manager());
}

}  // namespace qel
