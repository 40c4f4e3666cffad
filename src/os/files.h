// Opening a file for the integrity check: only regular files are read.
#ifndef QEL_OS_FILES_H
#define QEL_OS_FILES_H

#include <cstdio>

namespace qel::os {

/// Opens the file at path for binary reading when it is a regular file and answers
/// its stream, positioned at the start; the caller closes it with fclose. The path is
/// in the encoding of the platform's narrow file functions: UTF-8 on POSIX, the ANSI
/// code page on Windows (as fopen reads it there). Answers null when the file cannot
/// be opened or is not a regular file (a directory, a FIFO, pipe or socket, a
/// device): such a file is refused at once, without waiting for a FIFO's writer or a
/// device. Null path: null.
std::FILE* open_regular_file(const char* path) noexcept;

/// As above for a path of UTF-16 code units that the caller has found well formed,
/// given also in its UTF-8 form: Windows opens the UTF-16 path as given (a narrow
/// path there is not UTF-8), POSIX the UTF-8 one. Null paths: null.
std::FILE* open_regular_file(const char16_t* utf16_path, const char* utf8_path) noexcept;

}  // namespace qel::os

#endif
