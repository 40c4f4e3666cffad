// The entry point and the C++ run-time pieces an MSVC-ABI program needs when it is
// linked without MSVC's static run-time library: the type_info vtable that every
// type descriptor points at (catch matching compares names, so any definition
// serves), operator new and delete over msvcrt.dll's heap, and the handlers of pure
// virtual calls and of exceptions leaving noexcept functions.
#include "runtime.h"

extern "C" {
struct startup_info {
  int new_mode;
};
int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int expand, startup_info* info);
[[noreturn]] void __cdecl abort();

// Floating-point code refers to this marker of MSVC's run-time.
int _fltused = 0;

int __cdecl _purecall() { abort(); }
[[noreturn]] void __std_terminate() { abort(); }

void qel_test_type_info_destructor() {}

// The entry point (lld-link /entry:qel_test_entry): exit() flushes the streams.
int qel_test_entry() {
  int argc = 0;
  char** argv = nullptr;
  char** env = nullptr;
  startup_info info{0};
  __getmainargs(&argc, &argv, &env, 0, &info);
  exit(main(argc, argv));
}
}

asm(".section .rdata,\"dr\"\n"
    ".globl \"??_7type_info@@6B@\"\n"
    ".p2align 2\n"
    "\"??_7type_info@@6B@\":\n"
    ".long _qel_test_type_info_destructor\n"
    ".text\n");

void* operator new(size_t n) {
  void* p = malloc(n != 0 ? n : 1);
  if (p == nullptr) {
    abort();
  }
  return p;
}
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
