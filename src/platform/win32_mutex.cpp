/*
 * Owns one OS mutex for the object's whole life and turns each wait result into 0 or an exception.
 * Ownership counts levels: a thread that locked twice must unlock twice before another thread can
 * enter.
 */
#include "platform/win32_mutex.h"

#include "qel/error_codes.h"
#include "qel/exception.h"

QEL_win32_mutex::QEL_win32_mutex() { create(); }

QEL_win32_mutex::~QEL_win32_mutex() {
  if (handle_ != nullptr) {
    qel::os::close_handle(handle_);
  }
}

void QEL_win32_mutex::create() {
  if (handle_ != nullptr) {
    return;
  }
  handle_ = qel::os::create_mutex();
  if (handle_ == nullptr) {
    throw QEL_initialization_exception("Can't create mutex", qel::error_initialization);
  }
}

uint32_t QEL_win32_mutex::lock(uint32_t milliseconds) {
  create();
  const uint32_t result = qel::os::wait_for_single_object(handle_, milliseconds);
  if (result == qel::os::wait_object_0) {
    return 0;
  }
  if (result == qel::os::wait_abandoned_0) {
    // The wait handed us ownership; a lock that reports failure must not keep it.
    qel::os::release_mutex(handle_);
  }
  // After a timeout the caller owns nothing new, so it must not answer this exception with unlock.
  throw QEL_exception("can't lock mutex", qel::error_mutex);
}

uint32_t QEL_win32_mutex::unlock() {
  create();
  return qel::os::release_mutex(handle_) ? 1 : 0;
}
