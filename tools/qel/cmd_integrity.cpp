// qel integrity sign|verify: appends integrity trailers to module files and checks
// them through the library; a file that does not verify is told apart by reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include <CLI/CLI.hpp>

#include "assurance/hmac_sha256.h"
#include "assurance/integrity_key.h"
#include "assurance/integrity_verify.h"
#include "command.h"
#include "file_io.h"
#include "integrity_stamp.h"
#include "library_services.h"
#include "os_calls.h"
#include "session.h"

namespace qel::cli {
namespace {

// Appends a trailer with a MAC to a module file, or finds out whether such a file verifies.
// Signing copies the file, computes the MAC from the copy, appends the trailer and only then
// commits the result under the file's own path. For verifying, the library's answer decides; after
// a refusal the file is examined again here, step by step, to name the first check that fails.
// That second look shapes the message and the exit status but cannot turn a refusal into a
// success.
bool parse_u32(std::string_view text, uint32_t& value) {
  int base = 10;
  // A bare "0x" is too short for this branch; it is read as decimal and refused at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be one number: "12k" stops before the end, and 4294967296 is out of range
  // for 32 bits.
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

std::vector<integrity_range> parse_ranges(const std::vector<std::string>& texts) {
  if (texts.size() > integrity_trailer::max_ranges) {
    fail_usage("at most 20 ranges fit in a trailer");
  }
  std::vector<integrity_range> ranges;
  for (const std::string& text : texts) {
    // Splits at the first colon, so a second one ends up in the length and is refused there.
    // "0x200:512" gives offset 512 and length 512.
    const auto colon = text.find(':');
    integrity_range r{};
    if (colon == std::string::npos || !parse_u32(std::string_view(text).substr(0, colon), r.offset) ||
        !parse_u32(std::string_view(text).substr(colon + 1), r.length)) {
      fail_usage("--range takes OFFSET:LENGTH, not '" + text + "'");
    }
    ranges.push_back(r);
  }
  return ranges;
}

// A regular file opened for reading, with its size; "cannot read" failures name it.
struct opened_file {
  int fd = -1;
  uint64_t size = 0;
  mode_t mode = 0;
  opened_file(const std::string& path) {
    // Refuses a FIFO without blocking in open().
    fd = open_checked(path, O_RDONLY);
    struct stat status {};
    if (os::fstat(fd, &status) != 0) {
      const int saved = errno;
      os::close(fd);
      errno = saved;
      fail_errno("cannot examine", path);
    }
    size = static_cast<uint64_t>(status.st_size);
    mode = status.st_mode & 07777;
  }
  ~opened_file() { close(); }
  void close() {
    if (fd >= 0) {
      os::close(fd);
      fd = -1;
    }
  }
  opened_file(const opened_file&) = delete;
  opened_file& operator=(const opened_file&) = delete;
};

// Adapts read_exact_at() to the callback make_trailer() takes; `context` points to a descriptor
// that must stay open during that call.
bool read_fd(void* context, uint64_t offset, uint8_t* data, std::size_t n) {
  return read_exact_at(*static_cast<int*>(context), offset, data, n);
}

// The trailer the library's scan finds (the one nearest the end), if any.
struct located_trailer {
  uint64_t offset = 0;
  integrity_trailer fields;
  bool well_formed = false;  ///< size, version, MAC length and range count within the rules
};

std::optional<located_trailer> locate_trailer(const opened_file& file) {
  if (file.size > UINT32_MAX) {
    return std::nullopt;
  }
  auto read = [](void* context, uint64_t offset, uint32_t length, uint8_t* buffer) noexcept -> uint32_t {
    return read_exact_at(*static_cast<const int*>(context), offset, buffer, length) ? 1 : 0;
  };
  int fd = file.fd;
  std::vector<uint8_t> raw(integrity_trailer::size), window(8192);
  const uint64_t offset =
      qel::find_integrity_trailer(file.size, read, &fd, raw.data(), window.data(), window.size());
  if (offset == 0) {
    return std::nullopt;
  }
  located_trailer found;
  found.offset = offset;
  found.fields = integrity_trailer::decode(raw.data());
  const integrity_trailer& t = found.fields;
  found.well_formed = t.trailer_size == integrity_trailer::size &&
                      t.version == integrity_trailer::current_version && t.mac_length != 0 &&
                      t.mac_length <= integrity_trailer::max_mac_length &&
                      t.range_count <= integrity_trailer::max_ranges;
  return found;
}

// The bytes of the file that neither a signed range nor the trailer itself covers,
// as [begin, end) pieces in file order.
std::vector<std::pair<uint64_t, uint64_t>> unsigned_bytes(uint64_t size, const located_trailer& found) {
  std::vector<std::pair<uint64_t, uint64_t>> covered;
  for (uint32_t i = 0; i < found.fields.range_count; ++i) {
    const integrity_range& r = found.fields.ranges[i];
    if (r.length != 0) {
      covered.emplace_back(r.offset, std::min<uint64_t>(size, uint64_t{r.offset} + r.length));
    }
  }
  covered.emplace_back(found.offset, std::min<uint64_t>(size, found.offset + integrity_trailer::size));
  std::sort(covered.begin(), covered.end());
  std::vector<std::pair<uint64_t, uint64_t>> gaps;
  uint64_t position = 0;
  for (const auto& [begin, end] : covered) {
    if (begin > position) {
      gaps.emplace_back(position, begin);
    }
    position = std::max(position, end);
  }
  if (position < size) {
    gaps.emplace_back(position, size);
  }
  return gaps;
}

std::string describe(const std::vector<std::pair<uint64_t, uint64_t>>& gaps, uint64_t& total) {
  total = 0;
  std::string text;
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    total += gaps[i].second - gaps[i].first;
    if (i < 4) {
      text += (i == 0 ? "" : ", ") + std::to_string(gaps[i].first) + "-" + std::to_string(gaps[i].second - 1);
    } else if (i == 4) {
      text += ", ...";
    }
  }
  return text;
}

int sign(const session& s, const integrity_options& o) {
  std::vector<integrity_range> ranges = parse_ranges(o.ranges);
  // Stamp the file a symbolic link points to, in that file's folder.
  const std::string target = os::canonical(o.file);
  if (target.empty()) {
    fail_errno("cannot open", o.file);
  }
  opened_file in(target);
  if (in.size == 0) {
    fail(o.file + " is empty: a trailer at offset 0 is not recognised");
  }
  auto check = s.need<QELi_integrity_check>();
  const bool signed_already = verify_file(*check.get(), target) == 1;
  if (!o.force && signed_already) {
    fail_usage(o.file + " already carries a valid trailer; --force replaces it");
  }
  // --force replaces the valid trailer: the file is copied without it.
  uint64_t skip_from = in.size, skip_to = in.size;
  if (signed_already) {
    const std::optional<located_trailer> found = locate_trailer(in);
    if (found) {
      skip_from = found->offset;
      skip_to = found->offset + integrity_trailer::size;
    }
  }

  output_file out(target);
  uint64_t copied = 0, position = 0;
  std::vector<uint8_t> chunk(1 << 16);
  while (position < in.size) {
    const uint64_t stop = position < skip_from ? skip_from : in.size;
    if (position >= skip_from && position < skip_to) {
      position = skip_to;
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(chunk.size(), stop - position));
    if (!read_exact_at(in.fd, position, chunk.data(), n)) {
      fail_errno("cannot read", o.file);
    }
    out.write(chunk.data(), n);
    copied += n;
    position += n;
  }
  if (copied == 0) {
    fail(o.file + " holds nothing but its trailer");
  }
  // The MAC is taken over the copy just written, which nobody else changes.
  int copy_fd = out.fd();
  const std::vector<uint8_t> trailer = make_trailer(copied, o.mac_length, ranges, read_fd, &copy_fd, o.file);
  out.write(trailer);
  if (os::fchmod(out.fd(), in.mode) != 0) {
    fail_errno("cannot write", o.file);
  }
  // Closed first: Windows does not replace a file that is open.
  in.close();
  out.commit_keeping_mode();
  const std::size_t count = ranges.empty() ? 1 : ranges.size();
  std::printf("stamped %s: %zu range%s, MAC length %u, trailer at offset %llu%s\n", o.file.c_str(), count,
              count == 1 ? "" : "s", o.mac_length, static_cast<unsigned long long>(copied),
              skip_from < in.size ? " (the old trailer removed)" : "");
  return exit_ok;
}

// Why a file the library refuses does not verify: the first of "no trailer",
// "trailer malformed", "cannot read", "MAC mismatch" that applies.
std::string reason_not_verified(const opened_file& file) {
  if (file.size > UINT32_MAX) {
    return "no trailer (a trailer covers files of at most 4 GiB)";
  }
  const std::optional<located_trailer> found = locate_trailer(file);
  if (!found) {
    return "no trailer";
  }
  if (!found->well_formed) {
    return "trailer malformed";
  }
  const integrity_trailer& t = found->fields;
  const int fd = file.fd;
  for (uint32_t i = 0; i < t.range_count; ++i) {
    if (uint64_t{t.ranges[i].offset} + t.ranges[i].length > file.size) {
      return "trailer malformed (a range lies beyond the end of the file)";
    }
  }
  qel::hmac_sha256 hmac;
  hmac.init(qel::integrity_key, qel::integrity_key_size);
  std::vector<uint8_t> chunk(1 << 16);
  for (uint32_t i = 0; i < t.range_count; ++i) {
    uint64_t position = t.ranges[i].offset;
    for (uint32_t remaining = t.ranges[i].length; remaining > 0;) {
      const uint32_t n = remaining < chunk.size() ? remaining : static_cast<uint32_t>(chunk.size());
      if (!read_exact_at(fd, position, chunk.data(), n)) {
        hmac.clear();
        return "cannot read";
      }
      hmac.update(chunk.data(), n);
      position += n;
      remaining -= n;
    }
  }
  uint8_t mac[integrity_trailer::max_mac_length] = {};
  hmac.final(mac, t.mac_length);
  const bool same = equal_in_constant_time(mac, t.mac, t.mac_length);
  wipe(mac, sizeof mac);
  return same ? "MAC mismatch (the library refused a MAC this build computes alike)" : "MAC mismatch";
}

int verify(const session& s, const integrity_options& o) {
  opened_file file(o.file);
  auto check = s.need<QELi_integrity_check>();
  if (verify_file(*check.get(), o.file) == 1) {
    // The MAC vouches for the signed ranges only: say what else the file holds.
    const std::optional<located_trailer> found = locate_trailer(file);
    const auto gaps = found ? unsigned_bytes(file.size, *found) : decltype(unsigned_bytes(0, {})){};
    if (gaps.empty()) {
      std::printf("%s: verified\n", o.file.c_str());
      return exit_ok;
    }
    uint64_t total = 0;
    const std::string where = describe(gaps, total);
    if (o.allow_unsigned) {
      std::printf("%s: verified, except %llu bytes outside the signed ranges (%s)\n", o.file.c_str(),
                  static_cast<unsigned long long>(total), where.c_str());
      return exit_ok;
    }
    std::fflush(stdout);
    std::fprintf(stderr,
                 "qel: %s: the MAC matches, but %llu bytes lie outside the signed ranges (%s); "
                 "--allow-unsigned-bytes accepts that\n",
                 o.file.c_str(), static_cast<unsigned long long>(total), where.c_str());
    return exit_no;
  }
  const std::string reason = reason_not_verified(file);
  std::fflush(stdout);
  std::fprintf(stderr, "qel: %s does not verify: %s\n", o.file.c_str(), reason.c_str());
  return reason == "cannot read" ? exit_failure : exit_no;
}

int run_integrity(const common_options& common, const integrity_options& options) {
  session s(common.library);
  // Any action other than "sign" verifies, which leaves the file unchanged.
  return options.action == "sign" ? sign(s, options) : verify(s, options);
}

/// qel integrity sign | verify.
class integrity_command final : public Command {
 public:
  integrity_command() : Command("integrity", "stamp module files with an integrity trailer, verify them") {}

  void declare(CLI::App& app) override {
    integrity_options& o = options_;
    app.require_subcommand(1);
    sign_ = app.add_subcommand("sign", "append an integrity trailer (HMAC-SHA-256) to FILE");
    sign_->add_option("--mac-length", o.mac_length, "MAC bytes in the trailer (HMAC-SHA-256: at most 32)")
        ->capture_default_str()
        ->check(CLI::Range(1u, 32u));
    sign_->add_option(
        "--range", o.ranges,
        "OFFSET:LENGTH to cover (decimal or 0x hexadecimal, up to 20; default: the whole file)");
    sign_->add_flag("--force", o.force, "replace the trailer of a file that already carries a valid one");
    sign_->add_option("FILE", o.file, "module file")->required();
    auto* verify = app.add_subcommand("verify", "verify FILE's integrity trailer with the library");
    verify->add_flag("--allow-unsigned-bytes", o.allow_unsigned,
                     "answer verified (exit 0) also when bytes lie outside the signed ranges");
    verify->add_option("FILE", o.file, "module file")->required();
  }

  int go(const common_options& common) override {
    options_.action = *sign_ ? "sign" : "verify";
    return run_integrity(common, options_);
  }

 private:
  integrity_options options_;
  CLI::App* sign_ = nullptr;
};

}  // namespace

QEL_REGISTER_COMMAND(80, integrity_command)

}  // namespace qel::cli
