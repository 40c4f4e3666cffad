// qel digest: SHA-256 or SHA-1 of files, in the format of sha256sum and sha1sum,
// and the check of such lists (-c).
#include <cstdio>
#include <limits>

#include "commands.h"
#include "file_io.h"
#include "session.h"

namespace qel::cli {
namespace {

// Hashes whole files through the library's digest service and either prints the results as list
// lines or compares them with the lines of existing lists. Both paths get their hex text from
// of(), which loads a file into memory before hashing it. A failure on one hashed file is caught,
// reported on standard error and reflected in the exit status while the run goes on; a failure to
// read a list is not caught here and ends the check.
struct digester {
  // A reference, so the session must outlive the digester; run_digest() declares it first.
  const session& s;
  qel::ref<QELi_crypto_digest_gen> generator;
  const char16_t* algorithm;

  std::string of(const std::string& path) const {
    const std::vector<uint8_t> data = read_input(path, std::numeric_limits<uint32_t>::max());
    auto buffer = s.buffer(data.data(), data.size());
    auto output = s.buffer();
    with_library_errors(path, [&] { generator->compute_digest(buffer.get(), output.get(), algorithm); });
    return to_hex(output->data(), output->size());
  }
};

// sha256sum marks a name holding a backslash or a line break with a leading
// backslash and escapes those characters.
std::string escaped_line(const std::string& hex, const std::string& name) {
  std::string escaped;
  bool needs = false;
  for (char c : name) {
    if (c == '\\') {
      escaped += "\\\\";
      needs = true;
    } else if (c == '\n') {
      escaped += "\\n";
      needs = true;
    } else if (c == '\r') {
      escaped += "\\r";
      needs = true;
    } else {
      escaped += c;
    }
  }
  // The name a\b gives the line \<hex>  a\\b. The leading mark tells check_lists() to undo the
  // escapes; other names are written unchanged.
  return (needs ? "\\" : "") + hex + "  " + escaped + "\n";
}

// Reverses escaped_line() and is meant for names from marked lines only: in an unmarked line a
// backslash stands for itself.
std::string unescape(const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (name[i] == '\\' && i + 1 < name.size()) {
      const char next = name[++i];
      // A character other than n or r stands for itself, which also turns a doubled backslash into
      // one.
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    } else {
      out += name[i];
    }
  }
  return out;
}

int check_lists(const digester& d, const std::vector<std::string>& lists, std::size_t hex_length) {
  std::size_t mismatched = 0, unreadable = 0, malformed = 0, checked = 0;
  for (const std::string& list : lists) {
    const std::vector<uint8_t> raw = read_input(list, 1u << 30);
    const std::string text(raw.begin(), raw.end());
    std::size_t start = 0;
    while (start < text.size()) {
      // A last line without a line break is still taken; `start` then moves past the end and stops
      // the loop.
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        end = text.size();
      }
      std::string line = text.substr(start, end - start);
      start = end + 1;
      // Accepts lists with CRLF line ends. No name is damaged by this, as escaped_line() writes a
      // carriage return inside a name as \r.
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      const bool escaped = !line.empty() && line[0] == '\\';
      if (escaped) {
        line.erase(0, 1);
      }
      // "<hex>  <name>" (text mode) or "<hex> *<name>" (binary mode).
      if (line.size() < hex_length + 2 || line[hex_length] != ' ' ||
          (line[hex_length + 1] != ' ' && line[hex_length + 1] != '*') ||
          line.find_first_not_of("0123456789abcdefABCDEF") < hex_length) {
        // Blank lines count here too, and so do digests of the other algorithm: with SHA-1 chosen,
        // a 64-digit line has a digit at column 40 where a space must be.
        ++malformed;
        continue;
      }
      std::string expected = line.substr(0, hex_length);
      for (char& c : expected) {
        // The digests are compared as text, so upper-case digits in a list are folded to lower
        // case first.
        c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
      }
      std::string name = line.substr(hex_length + 2);
      if (escaped) {
        name = unescape(name);
      }
      // Counted before the file is read, so an unreadable file still counts as a well-formed line.
      ++checked;
      try {
        const bool same = d.of(name) == expected;
        mismatched += same ? 0 : 1;
        std::printf("%s: %s\n", name.c_str(), same ? "OK" : "FAILED");
      } catch (const failure& f) {
        ++unreadable;
        // Keeps the two streams in order when they go to the same terminal or file.
        std::fflush(stdout);
        std::fprintf(stderr, "qel: %s\n", f.what());
        std::printf("%s: FAILED open or read\n", name.c_str());
      }
    }
  }
  std::fflush(stdout);
  if (malformed != 0) {
    std::fprintf(stderr, "qel: WARNING: %zu line%s improperly formatted\n", malformed,
                 malformed == 1 ? " is" : "s are");
  }
  if (unreadable != 0) {
    std::fprintf(stderr, "qel: WARNING: %zu listed file%s could not be read\n", unreadable,
                 unreadable == 1 ? "" : "s");
  }
  if (mismatched != 0) {
    std::fprintf(stderr, "qel: WARNING: %zu computed checksum%s did NOT match\n", mismatched,
                 mismatched == 1 ? "" : "s");
  }
  if (checked == 0) {
    std::fprintf(stderr, "qel: no properly formatted checksum lines found\n");
    return exit_no;
  }
  // Malformed lines alone bring a warning but do not change the status, as long as one line was
  // well formed.
  return mismatched == 0 && unreadable == 0 ? exit_ok : exit_no;
}

}  // namespace

int run_digest(const common_options& common, const digest_options& options) {
  session s(common.library);
  // Any value other than "sha1" selects SHA-256.
  const bool sha1 = options.algorithm == "sha1";
  const digester d{s, s.need<QELi_crypto_digest_gen>(), sha1 ? u"SHA1" : u"SHA256"};
  std::vector<std::string> files = options.files;
  if (files.empty()) {
    files.emplace_back("-");
  }
  if (options.check) {
    // Two hex digits per byte: 20 bytes for SHA-1, 32 for SHA-256.
    return check_lists(d, files, sha1 ? 40 : 64);
  }
  int status = exit_ok;
  for (const std::string& file : files) {
    // Like sha256sum: report an unreadable file and go on with the others.
    try {
      const std::string line = escaped_line(d.of(file), file);
      if (std::fputs(line.c_str(), stdout) == EOF) {
        fail_errno("cannot write", "standard output");
      }
    } catch (const failure& f) {
      std::fflush(stdout);
      std::fprintf(stderr, "qel: %s\n", f.what());
      // A later success does not reset this, so the command reports the code of the last file that
      // failed.
      status = f.code();
    }
  }
  // Output is buffered, so a full disk may show up only at this flush.
  if (std::fflush(stdout) != 0) {
    fail_errno("cannot write", "standard output");
  }
  return status;
}

}  // namespace qel::cli
