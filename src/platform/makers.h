// Construction of the platform objects, for the platform factory.
#ifndef QEL_PLATFORM_MAKERS_H
#define QEL_PLATFORM_MAKERS_H

#include "qel/factory.h"

// Each returns the new object (count 1); a failure of the constructor is thrown as
// QEL_exception, which the factory turns into a null answer.
namespace qel {
QELi_instance* make_event(QELi_factory* outer);
QELi_instance* make_mutex();
QELi_instance* make_thread_manager();
}  // namespace qel

#endif
