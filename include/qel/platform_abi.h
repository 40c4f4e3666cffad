// Calling convention, visibility and fixed-width types shared by every public header.
// Also valid C (C99), for qel/disk_table.h.
#ifndef QEL_PLATFORM_ABI_H
#define QEL_PLATFORM_ABI_H

#if defined(__cplusplus)
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

// Plain functions that cross the library boundary use the platform's C calling
// convention; on 32-bit Windows that has to be spelled out.
#if defined(_WIN32) && defined(_M_IX86)
#define QEL_CDECL __cdecl
#else
#define QEL_CDECL
#endif

// Types whose run-time type information a caller needs (the exception family and
// the interfaces, for catch by class and dynamic_cast) keep default visibility even
// though the library hides everything else.
#if defined(_WIN32)
#define QEL_VISIBLE
#else
#define QEL_VISIBLE __attribute__((visibility("default")))
#endif

// Only the entry point is exported.
#if defined(_WIN32)
#if defined(QEL_BUILDING_LIBRARY)
#define QEL_EXPORT __declspec(dllexport)
#else
#define QEL_EXPORT __declspec(dllimport)
#endif
#else
#define QEL_EXPORT __attribute__((visibility("default")))
#endif

/// Platform object handle (a mutex, event or thread of the operating-system layer).
typedef void* QEL_os_handle;

#endif
