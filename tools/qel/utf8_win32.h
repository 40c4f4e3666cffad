// UTF-8 (qel's strings) to and from UTF-16 (Windows' file names and command line).
#ifndef QEL_TOOLS_QEL_UTF8_WIN32_H
#define QEL_TOOLS_QEL_UTF8_WIN32_H

#include <string>
#include <vector>

namespace qel::cli {

/// The UTF-16 form of UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::wstring utf16(const std::string& utf8);
/// The UTF-8 form of UTF-16 text; unpaired surrogates become U+FFFD.
std::string utf8(const std::wstring& utf16);

/// The program's command line (GetCommandLineW, split by CommandLineToArgvW), in UTF-8.
std::vector<std::string> command_line_utf8();

}  // namespace qel::cli

#endif
