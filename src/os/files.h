// Opening a file for the integrity check: only regular files are read.
#ifndef QEL_OS_FILES_H
#define QEL_OS_FILES_H

#include <cstdio>

namespace qel::os {

/// Opens the file at path (UTF-8; on Windows the ANSI code page) for binary reading when it is a regular file
/// and answers its stream, positioned at the start; the caller closes it with fclose. Answers null when the
/// file cannot be opened or is not a regular file (a directory, a FIFO or socket, a device): such a file is
/// refused at once, without waiting for a FIFO's writer or a device. Null path: null.
std::FILE* open_regular_file(const char* path) noexcept;

#if defined(_WIN32)
/// The same for a UTF-16 path, opened as given (on Windows a narrow path is in the
/// ANSI code page, which cannot spell every name).
std::FILE* open_regular_file_w(const char16_t* path) noexcept;
#endif

}  // namespace qel::os

#endif
