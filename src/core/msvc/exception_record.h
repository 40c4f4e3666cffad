// What crosses between the library's own (GNU ABI) code and its translation units
// built for the MSVC C++ ABI: plain records and C functions only, so that neither
// side sees the other's exception machinery.
#ifndef QEL_CORE_MSVC_EXCEPTION_RECORD_H
#define QEL_CORE_MSVC_EXCEPTION_RECORD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// The class an exception leaves the library as. The QEL_ kinds are the family's
/// classes in the order of qel/exception.h.
enum qel_exception_kind {
  qel_kind_exception = 0,  // QEL_exception itself
  qel_kind_initialization,
  qel_kind_out_of_memory,
  qel_kind_invalid_parameter,
  qel_kind_random_gen,
  qel_kind_invalid_key,
  qel_kind_encryption,
  qel_kind_decryption,
  qel_kind_key_gen,
  qel_kind_thread,
  qel_kind_event,
  qel_kind_bad_alloc,      // std::bad_alloc
  qel_kind_std_exception,  // any other std::exception: what text kept
  qel_kind_unknown         // anything else
};

/// A caught exception, copied out of the catch block that caught it.
struct qel_exception_record {
  uint32_t kind;
  uint32_t code;
  char message[512];  // QEL_ kinds: the whole message buffer; std_exception: what
};

/// Throws the record's exception as an MSVC C++ exception (through msvcrt.dll's
/// _CxxThrowException). The record is copied first; it may live in the frame the
/// unwinding leaves.
__declspec(noreturn) void qel_msvc_raise(const struct qel_exception_record* record);

/// Calls fn(context) and catches the MSVC C++ exceptions that leave it: inside the
/// handler, on_failure(handler_context, what_of, exception) runs, where
/// what_of(exception) gives the what() text of an exception derived from
/// std::exception and what_of is null for any other. Returns 0 when fn returned, 1
/// when it threw. fn itself must let no GNU exception out.
int qel_msvc_guard(void (*fn)(void*), void* context,
                   void (*on_failure)(void*, const char* (*what_of)(const void*), const void* exception),
                   void* handler_context);

#ifdef __cplusplus
}
#endif

#endif
