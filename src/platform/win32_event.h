// The event service over the OS layer's manual- and auto-reset events.
#ifndef QEL_PLATFORM_WIN32_EVENT_H
#define QEL_PLATFORM_WIN32_EVENT_H

#include <cstdint>

#include "core/object.h"
#include "qel/factory.h"
#include "qel/platform.h"

/// QELi_event on an OS event, which create() makes (or opens, by name). The object
/// takes no lock: create() must not run while another thread uses the same object.
class QEL_win32_event final : public QEL_object<QEL_win32_event, QELi_event> {
 public:
  /// The requesting factory is accepted and not kept.
  explicit QEL_win32_event(QELi_factory* outer);
  QEL_win32_event(const QEL_win32_event&) = delete;
  QEL_win32_event& operator=(const QEL_win32_event&) = delete;

  /// Closes the current OS event, then makes a new one, or opens the existing event
  /// of that name with its current state. Throws QEL_event_exception 0xCC000002
  /// ("An event with this name already exists" or "Failed to create event") and then
  /// has no OS event.
  QEL_os_handle create(uint8_t manual_reset, uint8_t initially_set, const char* name) override;
  /// 1 on success, 0 on failure; before create() throws QEL_event_exception
  /// 0xCC000002 "Event is NULL try calling create first".
  uint32_t set() override;
  /// As set(), clearing the event.
  uint32_t reset() override;
  QEL_os_handle handle() override { return handle_; }
  ~QEL_win32_event() override;

 private:
  QEL_os_handle handle_ = nullptr;
};

#endif
