#include "platform/makers.h"

namespace qel {

QELi_instance* make_event(QELi_factory*) { return nullptr; }

QELi_instance* make_mutex() { return nullptr; }

QELi_instance* make_thread_manager() { return nullptr; }

}  // namespace qel
