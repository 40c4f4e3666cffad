// qel-stamp: appends an integrity trailer to a module file, or verifies one.
//
//   qel-stamp sign [--mac-length N] [--range OFFSET:LENGTH]... FILE
//   qel-stamp verify FILE
//
// sign computes HMAC-SHA-256 under the build's integrity key over the ranges (by
// default one range over the whole file) and appends the 252-byte trailer. The
// file is replaced atomically: the stamped copy is written to a temporary file in
// the same directory, flushed to disk and renamed over the original, so a failure
// leaves the original untouched. verify asks the library (through its exported
// function) to check the file.
//
// Exit codes: 0 success, 1 the file does not verify, 2 bad arguments, 3 a file
// could not be read or written.
#include <errno.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assurance/integrity_trailer.h"
#include "file_ops.h"
#include "qel/qel.h"
#include "qel/qel.hpp"
#include "trailer_maker.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_not_verified = 1;
constexpr int exit_usage = 2;
constexpr int exit_io = 3;

constexpr const char* usage_text =
    "usage: qel-stamp sign [--mac-length N] [--range OFFSET:LENGTH]... FILE\n"
    "       qel-stamp verify FILE\n"
    "\n"
    "sign    appends an integrity trailer to FILE: an HMAC-SHA-256 value under the\n"
    "        integrity key of this build over the given byte ranges (at most 20;\n"
    "        default: one range over the whole file), MAC length 1 to 64 (default 32).\n"
    "        Numbers are decimal or 0x-prefixed hexadecimal.\n"
    "verify  checks FILE's trailer with the library.\n"
    "\n"
    "exit codes: 0 success, 1 FILE does not verify, 2 bad arguments, 3 file error\n";

struct failure {
  int code;
  std::string message;
};

failure usage(const std::string& message) { return {exit_usage, message}; }
failure file_error(const std::string& what, const std::string& path) {
  return {exit_io, what + " " + path + ": " + std::strerror(errno)};
}

bool parse_u32(std::string_view text, uint32_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

struct sign_request {
  std::string path;
  uint32_t mac_length = 32;
  std::vector<qel::integrity_range> ranges;
  bool default_range = true;
};

// A stdio stream closed at scope end.
struct stream {
  std::FILE* f = nullptr;
  stream() = default;
  stream(const stream&) = delete;
  stream& operator=(const stream&) = delete;
  ~stream() {
    if (f != nullptr) {
      std::fclose(f);
    }
  }
};

bool sign(const sign_request& request, failure& error) {
  // Stamp the file a symbolic link points to, in that file's directory.
  std::error_code ec;
  const std::filesystem::path target =
      std::filesystem::canonical(qel_stamp::path_from_utf8(request.path), ec);
  if (ec) {
    errno = ec.value();
    error = file_error("cannot open", request.path);
    return false;
  }
  // A directory is named as such (Windows would refuse to open it at all); what is
  // opened is examined again below.
  if (std::filesystem::is_directory(target, ec)) {
    error = {exit_io, request.path + " is not a regular file"};
    return false;
  }
  stream input;
  input.f = qel_stamp::open_for_reading(target);
  qel_stamp::file_facts status;
  if (input.f == nullptr) {
    error = file_error("cannot open", request.path);
    return false;
  }
  if (!qel_stamp::examine(input.f, status)) {
    error = file_error("cannot examine", request.path);
    return false;
  }
  if (!status.regular) {
    error = {exit_io, request.path + " is not a regular file"};
    return false;
  }
  if (status.size == 0) {
    error = {exit_io, request.path + " is empty: a trailer at offset 0 is not recognised"};
    return false;
  }
  if (status.size > UINT32_MAX - qel::integrity_trailer::size) {
    error = {exit_io, request.path + " is too large for a trailer's 32-bit offsets"};
    return false;
  }

  // The stamped copy: the original bytes, then the trailer.
  qel_stamp::temporary_file temp;
  if (!temp.create_beside(target)) {
    error = file_error("cannot create a temporary file beside", request.path);
    return false;
  }
  uint64_t size = 0;
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), input.f);
    if (got == 0) {
      break;
    }
    if (!temp.write_all(chunk.data(), got)) {
      error = file_error("cannot write", temp.name());
      return false;
    }
    size += got;
  }
  if (std::ferror(input.f)) {
    error = file_error("cannot read", request.path);
    return false;
  }
  // The file may have changed since fstat.
  if (size == 0 || size > UINT32_MAX - qel::integrity_trailer::size) {
    error = {exit_io, request.path + " changed size while it was being copied"};
    return false;
  }
  // Closed before the copy replaces it: Windows refuses to replace an open file.
  std::fclose(input.f);
  input.f = nullptr;

  // The MAC over the copy just written, which no one else changes under us.
  std::vector<qel::integrity_range> ranges = request.ranges;
  uint8_t raw[qel::integrity_trailer::size];
  qel::integrity_range bad{};
  auto read_back = [](void* context, uint64_t offset, uint8_t* out, std::size_t n) {
    return static_cast<qel_stamp::temporary_file*>(context)->read_exact(offset, out, n);
  };
  const auto made =
      qel::stamping::make_trailer(size, request.mac_length, ranges, read_back, &temp, raw, &bad);
  if (made == qel::stamping::trailer_status::range_beyond) {
    error = usage("range " + std::to_string(bad.offset) + ":" + std::to_string(bad.length) +
                  " lies beyond the " + std::to_string(size) + " bytes of " + request.path);
    return false;
  }
  if (made == qel::stamping::trailer_status::read_failed) {
    error = file_error("cannot read back", temp.name());
    return false;
  }
  if (!temp.write_all(raw, sizeof raw) || !temp.finish(status.mode)) {
    error = file_error("cannot write", temp.name());
    return false;
  }
  if (!temp.replace(target)) {
    error = file_error("cannot replace", request.path);
    return false;
  }
  std::printf("stamped %s: %zu range%s, MAC length %u, trailer at offset %llu\n", request.path.c_str(),
              ranges.size(), ranges.size() == 1 ? "" : "s", request.mac_length,
              static_cast<unsigned long long>(size));
  return true;
}

int verify(const std::string& path) {
  // A clear message for a file that cannot be read; the library only answers 0.
  const std::filesystem::path file = qel_stamp::path_from_utf8(path);
  if (std::FILE* f = qel_stamp::open_for_reading(file)) {
    std::fclose(f);
  } else {
    const failure e = file_error("cannot open", path);
    std::fprintf(stderr, "qel-stamp: %s\n", e.message.c_str());
    return e.code;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    std::fprintf(stderr, "qel-stamp: %s is not a regular file\n", path.c_str());
    return exit_io;
  }
  QELi_factory* root = QEL_create_interface_factory();
  if (root == nullptr) {
    std::fprintf(stderr, "qel-stamp: the library's factory tree could not be built\n");
    return exit_io;
  }
  uint32_t verified = 0;
  {
    auto check = qel::create<QELi_integrity_check>(root, qel::names::integrity_check);
    if (check) {
#if defined(_WIN32)
      // A narrow path would be read in the ANSI code page.
      verified = check->verify_file_w(file.u16string().c_str());
#else
      verified = check->verify_file(path.c_str());
#endif
    } else {
      std::fprintf(stderr, "qel-stamp: the library serves no integrity check\n");
    }
  }
  root->shutdown();
  root->release();
  if (verified != 1) {
    std::fprintf(stderr, "qel-stamp: %s does not verify (no valid trailer, or a MAC mismatch)\n",
                 path.c_str());
    return exit_not_verified;
  }
  std::printf("%s: verified\n", path.c_str());
  return exit_ok;
}

bool parse_sign(const std::vector<std::string>& argv, sign_request& request, failure& error) {
  const std::size_t argc = argv.size();
  bool have_path = false;
  for (std::size_t i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--mac-length" || arg == "--range") {
      if (i + 1 >= argc) {
        error = usage(std::string(arg) + " needs a value");
        return false;
      }
      const std::string_view value = argv[++i];
      if (arg == "--mac-length") {
        if (!parse_u32(value, request.mac_length) || request.mac_length < 1 ||
            request.mac_length > qel::integrity_trailer::max_mac_length) {
          error = usage("--mac-length must be a number from 1 to 64, not '" + std::string(value) + "'");
          return false;
        }
      } else {
        const auto colon = value.find(':');
        qel::integrity_range r{};
        if (colon == std::string_view::npos || !parse_u32(value.substr(0, colon), r.offset) ||
            !parse_u32(value.substr(colon + 1), r.length)) {
          error = usage("--range takes OFFSET:LENGTH, not '" + std::string(value) + "'");
          return false;
        }
        if (request.ranges.size() == qel::integrity_trailer::max_ranges) {
          error = usage("at most 20 ranges fit in a trailer");
          return false;
        }
        request.ranges.push_back(r);
        request.default_range = false;
      }
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      error = usage("unknown option '" + std::string(arg) + "'");
      return false;
    } else if (have_path) {
      error = usage("only one FILE may be given");
      return false;
    } else {
      request.path = arg;
      have_path = true;
    }
  }
  if (!have_path) {
    error = usage("sign needs a FILE");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = qel_stamp::arguments(argc, argv);
  const std::string_view command = args.size() > 1 ? std::string_view(args[1]) : "";
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(usage_text, stdout);
    return exit_ok;
  }
  failure error{exit_ok, ""};
  if (command == "sign") {
    sign_request request;
    if (parse_sign(args, request, error) && sign(request, error)) {
      return exit_ok;
    }
  } else if (command == "verify") {
    if (args.size() == 3) {
      return verify(args[2]);
    }
    error = usage("verify takes exactly one FILE");
  } else {
    error = usage(command.empty() ? "no command given" : "unknown command '" + std::string(command) + "'");
  }
  std::fprintf(stderr, "qel-stamp: %s\n", error.message.c_str());
  if (error.code == exit_usage) {
    std::fputs(usage_text, stderr);
  }
  return error.code;
}
