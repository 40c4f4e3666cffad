// The little of a C and C++ run-time that the MSVC-ABI test programs use, declared
// by hand: they are built with clang++ --target=i686-pc-windows-msvc and linked by
// lld-link against msvcrt.dll, with no MSVC headers or libraries installed.
#ifndef QEL_TEST_MSVC_RUNTIME_H
#define QEL_TEST_MSVC_RUNTIME_H

#include <cstddef>
#include <cstdint>

extern "C" {
struct FILE;
FILE* __cdecl __iob_func();
int __cdecl printf(const char* format, ...);
int __cdecl fprintf(FILE* stream, const char* format, ...);
int __cdecl fflush(FILE* stream);
FILE* __cdecl fopen(const char* path, const char* mode);
FILE* __cdecl tmpfile();
int __cdecl fclose(FILE* stream);
size_t __cdecl fread(void* buffer, size_t size, size_t count, FILE* stream);
int __cdecl fseek(FILE* stream, long offset, int origin);
long __cdecl ftell(FILE* stream);
void __cdecl rewind(FILE* stream);
int __cdecl _fileno(FILE* stream);
int __cdecl _dup(int fd);
int __cdecl _dup2(int from, int to);
void* __cdecl malloc(size_t n);
void __cdecl free(void* p);
int __cdecl memcmp(const void* a, const void* b, size_t n);
void* __cdecl memset(void* p, int c, size_t n);
int __cdecl strcmp(const char* a, const char* b);
size_t __cdecl strlen(const char* s);
[[noreturn]] void __cdecl exit(int code);
int __stdcall QueryPerformanceCounter(int64_t* count);
int __stdcall QueryPerformanceFrequency(int64_t* frequency);
}

/// msvcrt.dll's stdio streams: [1] standard output, [2] standard error (a FILE is
/// 32 bytes there).
inline FILE* standard_stream(int index) {
  return reinterpret_cast<FILE*>(reinterpret_cast<unsigned char*>(__iob_func()) + 32 * index);
}

/// The program's arguments (main is called by the runtime's entry point).
int main(int argc, char** argv);

#endif
