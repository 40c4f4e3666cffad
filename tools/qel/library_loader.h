// Loading the shared library at run time, behind one small interface: dlopen on
// POSIX systems, LoadLibraryW on Windows. Nothing else in the tool knows which.
#ifndef QEL_TOOLS_QEL_LIBRARY_LOADER_H
#define QEL_TOOLS_QEL_LIBRARY_LOADER_H

#include <memory>
#include <string>
#include <vector>

namespace qel::cli {

/// One loaded library; unloaded when destroyed.
class loaded_library {
 public:
  virtual ~loaded_library() = default;
  /// The address of an exported symbol, or null.
  virtual void* symbol(const char* name) const = 0;
  /// The file the system actually loaded (resolved through links and search paths).
  virtual std::string file() const = 0;
};

/// Loads the library at path (a UTF-8 path; a bare file name is searched the
/// system's way). Null on failure, with the system's reason in error.
std::unique_ptr<loaded_library> load_library(const std::string& path, std::string& error);

/// Where the library is looked for when neither --library nor QEL_LIBRARY names it,
/// in order: beside the program in the installed layout (bin/../lib), then the
/// system's search by name.
std::vector<std::string> default_library_paths();

}  // namespace qel::cli

#endif
