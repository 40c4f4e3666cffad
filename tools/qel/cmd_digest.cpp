// qel digest: SHA-256 or SHA-1 of files, in the formats of sha256sum and sha1sum
// (GNU lines, or BSD lines with --tag), and the check of such lists (-c). Files are
// hashed piece by piece through the piecewise digest, so any size and pipes work in
// bounded memory.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "file_io.h"
#include "os_calls.h"
#include "session.h"

namespace qel::cli {
namespace {

constexpr std::size_t piece_size = 1 << 18;

struct digester {
  const session& s;
  qel::ref<QELi_crypto_digest_stream> stream;
  const char16_t* algorithm;
  std::vector<uint8_t> piece = std::vector<uint8_t>(piece_size);

  std::string of(const std::string& path) {
    const input_file in(path);
    const std::string& name = in.name();
    const int fd = in.fd();
    auto output = s.buffer();
    with_library_errors(name, [&] { stream->start(algorithm); });
    for (;;) {
      const ssize_t got = os::read(fd, piece.data(), piece.size());
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        fail_errno("cannot read", name);
      }
      if (got == 0) {
        break;
      }
      with_library_errors(name, [&] { stream->update(piece.data(), static_cast<uint32_t>(got)); });
    }
    with_library_errors(name, [&] { stream->finish(output.get()); });
    return to_hex(output->data(), output->size());
  }
};

// sha256sum marks a name holding a backslash or a line break with a leading
// backslash and escapes those characters.
std::string escaped(const std::string& name, bool& needs) {
  std::string out;
  needs = false;
  for (char c : name) {
    if (c == '\\') {
      out += "\\\\";
      needs = true;
    } else if (c == '\n') {
      out += "\\n";
      needs = true;
    } else if (c == '\r') {
      out += "\\r";
      needs = true;
    } else {
      out += c;
    }
  }
  return out;
}

std::string digest_line(const std::string& hex, const std::string& name, const char* tag) {
  bool needs = false;
  const std::string escaped_name = escaped(name, needs);
  std::string line = needs ? "\\" : "";
  if (tag != nullptr) {
    // BSD form: "SHA256 (name) = hex".
    line += tag;
    line += " (";
    line += escaped_name;
    line += ") = ";
    line += hex;
  } else {
    line += hex;
    line += "  ";
    line += escaped_name;
  }
  line += '\n';
  return line;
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

bool all_hex(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// One line of a list: "<hex>  <name>", "<hex> *<name>" or "<TAG> (<name>) = <hex>".
bool parse_line(std::string line, std::size_t hex_length, const std::string& tag, std::string& expected,
                std::string& name) {
  const bool escaped_line = !line.empty() && line[0] == '\\';
  if (escaped_line) {
    line.erase(0, 1);
  }
  const std::string bsd_start = tag + " (";
  if (line.compare(0, bsd_start.size(), bsd_start) == 0) {
    const std::size_t close = line.rfind(") = ");
    if (close == std::string::npos || close < bsd_start.size()) {
      return false;
    }
    expected = line.substr(close + 4);
    name = line.substr(bsd_start.size(), close - bsd_start.size());
  } else {
    if (line.size() < hex_length + 2 || line[hex_length] != ' ' ||
        (line[hex_length + 1] != ' ' && line[hex_length + 1] != '*')) {
      return false;
    }
    expected = line.substr(0, hex_length);
    name = line.substr(hex_length + 2);
  }
  if (expected.size() != hex_length || !all_hex(expected) || name.empty()) {
    return false;
  }
  for (char& c : expected) {
    c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  }
  if (escaped_line) {
    name = unescape(name);
  }
  return true;
}

int check_lists(digester& d, const digest_options& o, std::size_t hex_length, const std::string& tag) {
  std::size_t mismatched = 0, unreadable = 0, malformed = 0, checked = 0;
  const bool report = !o.status;
  for (const std::string& list : o.files) {
    const std::vector<uint8_t> raw = read_input(list, 1u << 30);
    const std::string text(raw.begin(), raw.end());
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) {
        end = text.size();
      }
      std::string line = text.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      std::string expected, name;
      if (!parse_line(line, hex_length, tag, expected, name)) {
        ++malformed;
        continue;
      }
      ++checked;
      try {
        const bool same = d.of(name) == expected;
        mismatched += same ? 0 : 1;
        if (report && !(same && o.quiet)) {
          std::printf("%s: %s\n", name.c_str(), same ? "OK" : "FAILED");
        }
      } catch (const failure& f) {
        ++unreadable;
        std::fflush(stdout);
        std::fprintf(stderr, "qel: %s\n", f.what());
        if (report) {
          std::printf("%s: FAILED open or read\n", name.c_str());
        }
      }
    }
  }
  std::fflush(stdout);
  if (checked == 0) {
    std::fprintf(stderr, "qel: no properly formatted checksum lines found\n");
    return exit_no;
  }
  if (report && malformed != 0) {
    std::fprintf(stderr, "qel: WARNING: %zu line%s improperly formatted\n", malformed,
                 malformed == 1 ? " is" : "s are");
  }
  if (report && unreadable != 0) {
    std::fprintf(stderr, "qel: WARNING: %zu listed file%s could not be read\n", unreadable,
                 unreadable == 1 ? "" : "s");
  }
  if (report && mismatched != 0) {
    std::fprintf(stderr, "qel: WARNING: %zu computed checksum%s did NOT match\n", mismatched,
                 mismatched == 1 ? "" : "s");
  }
  return mismatched == 0 && unreadable == 0 ? exit_ok : exit_no;
}

int run_digest(const common_options& common, const digest_options& options) {
  if (options.check && options.tag) {
    fail_usage("--tag makes lists; it means nothing with --check");
  }
  if (!options.check && (options.quiet || options.status)) {
    fail_usage(std::string(options.quiet ? "--quiet" : "--status") + " is meaningful only with --check");
  }
  session s(common.library);
  const bool sha1 = options.algorithm == "sha1";
  const char* tag = sha1 ? "SHA1" : "SHA256";
  digester d{s, s.need<QELi_crypto_digest_stream>(), sha1 ? u"SHA1" : u"SHA256"};
  digest_options o = options;
  if (o.files.empty()) {
    o.files.emplace_back("-");
  }
  if (o.check) {
    return check_lists(d, o, sha1 ? 40 : 64, tag);
  }
  int status = exit_ok;
  for (const std::string& file : o.files) {
    // Like sha256sum: report an unreadable file and go on with the others.
    try {
      const std::string line = digest_line(d.of(file), file, o.tag ? tag : nullptr);
      if (std::fputs(line.c_str(), stdout) == EOF) {
        fail_errno("cannot write", "standard output");
      }
    } catch (const failure& f) {
      std::fflush(stdout);
      std::fprintf(stderr, "qel: %s\n", f.what());
      status = f.code();
    }
  }
  if (std::fflush(stdout) != 0) {
    fail_errno("cannot write", "standard output");
  }
  return status;
}

class digest_command final : public Command {
 public:
  digest_command() : Command("digest", "print or check SHA-256/SHA-1 digests (sha256sum format)") {}

  void declare(CLI::App& app) override {
    app.add_option("-a,--algorithm", options_.algorithm, "digest algorithm")
        ->check(CLI::IsMember({"sha256", "sha1"}))
        ->capture_default_str();
    app.add_flag("-c,--check", options_.check, "read digests from the FILEs and check them");
    app.add_flag("--tag", options_.tag, "write BSD-style lines: SHA256 (FILE) = DIGEST");
    app.add_flag("--quiet", options_.quiet, "with --check: print no OK for each file that matches");
    app.add_flag("--status", options_.status, "with --check: print nothing; the exit code tells");
    app.add_option("FILE", options_.files, "files to digest ('-' or none: standard input)");
  }

  int go(const common_options& common) override { return run_digest(common, options_); }

 private:
  digest_options options_;
};

}  // namespace

QEL_REGISTER_COMMAND(20, digest_command)

}  // namespace qel::cli
