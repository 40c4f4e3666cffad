// The parts of the demo, one per subsystem; each prints what it shows.
#ifndef QEL_EXAMPLES_DEMO_H
#define QEL_EXAMPLES_DEMO_H

#include "qel/qel.h"

void demo_core(QELi_factory* root);
void demo_crypto(QELi_factory* root);
void demo_random(QELi_factory* root);
void demo_assurance(QELi_factory* root);
void demo_disk(QELi_factory* root);
void demo_platform(QELi_factory* root);

/// Whether this program can catch what the library throws. The Windows DLL raises
/// its exceptions as MSVC C++ exceptions, for its callers built with MSVC; a
/// program built by MinGW (GNU C++ ABI), as the demo is there, cannot catch them,
/// so there the demo leaves out the calls that are meant to fail
/// (docs/windows-msvc.md).
#if defined(_WIN32) && !defined(_MSC_VER)
inline constexpr bool demo_catches_library_exceptions = false;
#else
inline constexpr bool demo_catches_library_exceptions = true;
#endif

/// Prints a label and the bytes in hex.
void print_hex(const char* label, const uint8_t* data, uint32_t n);

#endif
