/*
 * Keeps at most one OS event, replaced by create and closed by the destructor. While there is
 * none, set and reset throw instead of calling the OS layer.
 */
#include "platform/win32_event.h"

#include "os/primitives.h"
#include "qel/error_codes.h"
#include "qel/exception.h"

namespace {

void require_created(QEL_os_handle handle) {
  if (handle == nullptr) {
    throw QEL_event_exception("Event is NULL try calling create first", qel::error_event);
  }
}

}  // namespace

QEL_win32_event::QEL_win32_event(QELi_factory*) {}

QEL_win32_event::~QEL_win32_event() {
  if (handle_ != nullptr) {
    qel::os::close_handle(handle_);
  }
}

QEL_os_handle QEL_win32_event::create(uint8_t manual_reset, uint8_t initially_set, const char* name) {
  // The old event goes first, so a handle kept from an earlier create is no longer valid, even
  // when making the new one fails.
  if (handle_ != nullptr) {
    qel::os::close_handle(handle_);
    handle_ = nullptr;
  }
  // Opening an existing named event also yields a handle and counts as success.
  qel::os::handle created = qel::os::create_event(manual_reset != 0, initially_set != 0, name);
  if (created == nullptr) {
    throw QEL_event_exception(qel::os::last_error() == qel::os::error_already_exists
                                  ? "An event with this name already exists"
                                  : "Failed to create event",
                              qel::error_event);
  }
  handle_ = created;
  return handle_;
}

uint32_t QEL_win32_event::set() {
  require_created(handle_);
  return qel::os::set_event(handle_) ? 1 : 0;
}

uint32_t QEL_win32_event::reset() {
  require_created(handle_);
  return qel::os::reset_event(handle_) ? 1 : 0;
}
