// The library's only code built for the MSVC C++ ABI (clang++
// --target=i686-pc-windows-msvc): it raises the exception family as MSVC C++
// exceptions toward a caller and catches the MSVC exceptions a caller's code throws
// into the library. The classes are the public ones of qel/exception.h, compiled
// here over MSVC's std::exception layout, so a caller's catch by class, by base, by
// std::exception and by value matches them (MSVC compares type names).
#include <cstring>

#include <new>

#include "core/msvc/exception_record.h"
#include "qel/exception.h"

extern "C" void __cdecl free(void* block);
extern "C" [[noreturn]] void __cdecl abort();

namespace {

template <class E>
[[noreturn]] void raise_as(const qel_exception_record& record) {
  E thrown("", record.code);
  // The message buffer is the object's own (what() points into it): the record
  // carries it whole, already formatted.
  std::memcpy(const_cast<char*>(thrown.what()), record.message, QEL_exception::message_capacity);
  const_cast<char*>(thrown.what())[QEL_exception::message_capacity - 1] = '\0';
  throw thrown;
}

}  // namespace

extern "C" void qel_msvc_raise(const qel_exception_record* source) {
  const qel_exception_record record = *source;
  switch (record.kind) {
    case qel_kind_initialization:
      raise_as<QEL_initialization_exception>(record);
    case qel_kind_out_of_memory:
      raise_as<QEL_out_of_memory_exception>(record);
    case qel_kind_invalid_parameter:
      raise_as<QEL_invalid_parameter_exception>(record);
    case qel_kind_random_gen:
      raise_as<QEL_crypto_random_gen_exception>(record);
    case qel_kind_invalid_key:
      raise_as<QEL_crypto_invalid_key_exception>(record);
    case qel_kind_encryption:
      raise_as<QEL_crypto_encryption_exception>(record);
    case qel_kind_decryption:
      raise_as<QEL_crypto_decryption_exception>(record);
    case qel_kind_key_gen:
      raise_as<QEL_crypto_key_gen_exception>(record);
    case qel_kind_thread:
      raise_as<QEL_thread_exception>(record);
    case qel_kind_event:
      raise_as<QEL_event_exception>(record);
    case qel_kind_bad_alloc:
      throw std::bad_alloc();
    // A std::exception keeps only a pointer to its text: the caller of this
    // function keeps the record's message alive (a per-thread record).
    case qel_kind_std_exception:
      throw std::exception(source->message, 1);
    case qel_kind_unknown:
      throw std::exception("Unknown exception", 1);
    default:
      raise_as<QEL_exception>(record);
  }
}

extern "C" int qel_msvc_guard(void (*fn)(void*), void* context,
                              void (*on_failure)(void*, const char* (*)(const void*), const void*),
                              void* handler_context) {
  try {
    fn(context);
    return 0;
  } catch (const std::exception& e) {
    on_failure(
        handler_context, [](const void* x) { return static_cast<const std::exception*>(x)->what(); }, &e);
  } catch (...) {
    on_failure(handler_context, nullptr, nullptr);
  }
  return 1;
}

// What MSVC's run-time library would otherwise provide to this code: the vtable
// every type descriptor points at (catch matching compares the names, not this
// table), and the deallocation of the scalar deleting destructors (never called on
// a thrown object: the run-time destroys those in place).
// ??_7type_info@@6B@ is type_info's vtable in MSVC's run-time library; this
// definition is one entry, a do-nothing destructor.
extern "C" void qel_type_info_destructor() {}
asm(".section .rdata,\"dr\"\n"
    ".globl \"??_7type_info@@6B@\"\n"
    ".p2align 2\n"
    "\"??_7type_info@@6B@\":\n"
    ".long _qel_type_info_destructor\n"
    ".text\n");

// A noexcept function that an exception would leave ends the process.
extern "C" [[noreturn]] void __std_terminate() { abort(); }

void operator delete(void* block) noexcept { free(block); }
void operator delete(void* block, decltype(sizeof 0)) noexcept { free(block); }
