#include "file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "failure.h"

namespace qel::cli {

void fail_errno(const std::string& what, const std::string& path) {
  const int saved = errno;
  fail(what + " " + path + ": " + std::strerror(saved));
}

// explicit_bzero is memset's speed (the disk view wipes every request's buffers) and
// is never optimised away.
void wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr) {
    ::explicit_bzero(p, n);
  }
}

secret_bytes& secret_bytes::operator=(secret_bytes&& other) noexcept {
  if (this != &other) {
    wipe(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

bool write_all(int fd, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t written = ::write(fd, data, n);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

bool write_all_at(int fd, uint64_t offset, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t written = ::pwrite(fd, data, n, static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += written;
    offset += static_cast<uint64_t>(written);
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

bool read_exact_at(int fd, uint64_t offset, uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, data, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      if (got == 0) {
        errno = EIO;
      }
      return false;
    }
    data += got;
    offset += static_cast<uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

input_file::input_file(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  file_.owned = path != "-";
  file_.fd = file_.owned ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (file_.fd < 0) {
    fail_errno("cannot open", path);
  }
  if (::fstat(file_.fd, &status_) != 0) {
    fail_errno("cannot examine", name_);
  }
  if (S_ISDIR(status_.st_mode)) {
    fail(name_ + " is a directory");
  }
  if (S_ISREG(status_.st_mode)) {
    ::posix_fadvise(file_.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
}

input_file::descriptor::~descriptor() {
  if (owned && fd >= 0) {
    ::close(fd);
  }
}

std::vector<uint8_t> read_input(const std::string& path, uint64_t limit) {
  const input_file in(path);
  const std::string& name = in.name();
  const int fd = in.fd();
  const struct stat& status = in.status();
  std::vector<uint8_t> data;
  if (S_ISREG(status.st_mode)) {
    if (static_cast<uint64_t>(status.st_size) > limit) {
      fail(name + " is larger than " + std::to_string(limit) + " bytes");
    }
    data.reserve(static_cast<std::size_t>(status.st_size));
  }
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      wipe(chunk, sizeof chunk);
      wipe(data.data(), data.size());
      fail_errno("cannot read", name);
    }
    if (got == 0) {
      break;
    }
    if (data.size() + static_cast<std::size_t>(got) > limit) {
      wipe(chunk, sizeof chunk);
      wipe(data.data(), data.size());
      fail(name + " is larger than " + std::to_string(limit) + " bytes");
    }
    if (data.size() + static_cast<std::size_t>(got) > data.capacity()) {
      // Grown by hand so that the old storage is wiped: inputs may be keys or
      // plaintext, and a pipe's size is not known in advance.
      std::vector<uint8_t> larger;
      larger.reserve(std::max<std::size_t>(2 * data.capacity(), data.size() + static_cast<std::size_t>(got)));
      larger.assign(data.begin(), data.end());
      wipe(data.data(), data.size());
      data.swap(larger);
    }
    data.insert(data.end(), chunk, chunk + got);
  }
  wipe(chunk, sizeof chunk);
  return data;
}

secret_bytes read_key_file(const std::string& path, std::size_t min, std::size_t max) {
  secret_bytes key(read_input(path, 1u << 20));
  if (key.size() < min || key.size() > max) {
    const std::string wanted = min == max ? std::to_string(min) + " bytes"
                                          : std::to_string(min) + " to " + std::to_string(max) + " bytes";
    fail("key file " + path + " holds " + std::to_string(key.size()) + " bytes; the algorithm takes " +
         wanted);
  }
  return key;
}

// ---- temporary files, removed on an interrupting signal ---------------------------

namespace {

constexpr int max_pending = 8;
constexpr std::size_t max_path = 4096;
// Read by the signal handler: a slot is in use once its flag is set, after its path
// has been written.
char pending_paths[max_pending][max_path];
std::atomic<bool> pending_used[max_pending];

int register_pending(const std::string& path) {
  if (path.size() >= max_path) {
    return -1;
  }
  for (int i = 0; i < max_pending; ++i) {
    bool expected = false;
    if (!pending_used[i].load() && pending_used[i].compare_exchange_strong(expected, true)) {
      // Claimed but not yet published: the handler skips an empty path.
      pending_paths[i][0] = '\0';
      std::memcpy(pending_paths[i], path.c_str(), path.size() + 1);
      return i;
    }
  }
  return -1;
}

void unregister_pending(int slot) {
  if (slot >= 0) {
    pending_paths[slot][0] = '\0';
    pending_used[slot].store(false);
  }
}

// Signals whose default action ends the process: a hidden temporary name is removed
// first. (SIGXFSZ comes from a write past the file size limit.)
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

bool random_bytes(uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0 && errno != EINTR) {
      return false;
    }
    if (got > 0) {
      out += got;
      n -= static_cast<std::size_t>(got);
    }
  }
  return true;
}

volatile sig_atomic_t deferring = 0;
volatile sig_atomic_t deferred_signal = 0;

extern "C" void remove_pending_and_exit(int signal_number) {
  if (deferring != 0) {
    deferred_signal = signal_number;
    return;
  }
  for (int i = 0; i < max_pending; ++i) {
    if (pending_used[i].load() && pending_paths[i][0] != '\0') {
      ::unlink(pending_paths[i]);
    }
  }
  // End with the signal's own status, as an uncaught signal would.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

void install_interrupt_cleanup() {
  struct sigaction action {};
  action.sa_handler = remove_pending_and_exit;
  sigemptyset(&action.sa_mask);
  for (int s : cleanup_signals) {
    sigaction(s, &action, nullptr);
  }
}

void defer_interrupts(bool deferred) { deferring = deferred ? 1 : 0; }

int interrupt_signal() { return deferred_signal; }

void end_by_signal(int signal_number) {
  deferring = 0;
  remove_pending_and_exit(signal_number);
  std::_Exit(128 + signal_number);
}

namespace {

std::string folder_of(const std::string& path) {
  const std::filesystem::path target(path);
  return target.has_parent_path() ? target.parent_path().string() : ".";
}

// The hidden name beside the target: ".NAME.qel-XXXXXX" (mkostemp's pattern).
std::string hidden_pattern(const std::string& path) {
  const std::filesystem::path target(path);
  std::string name = ".";  // built by appending: GCC 12 warns falsely on "." + string at -O3
  name += target.filename().string();
  name += ".qel-XXXXXX";
  return (std::filesystem::path(folder_of(path)) / name).string();
}

// Blocks the interrupting signals while a name is made and registered for removal.
struct signals_blocked {
  sigset_t saved;
  signals_blocked() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : cleanup_signals) {
      sigaddset(&block, s);
    }
    sigprocmask(SIG_BLOCK, &block, &saved);
  }
  ~signals_blocked() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
};

}  // namespace

output_file::output_file(const std::string& path, bool private_file) : path_(path), private_(private_file) {
  if (path == "-") {
    to_stdout_ = true;
    fd_ = STDOUT_FILENO;
    return;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::path(path), ec)) {
    fail(path + " is a directory");
  }
#ifdef O_TMPFILE
  // An unnamed file in the target's folder: however the process ends before
  // commit(), even by SIGKILL or a power loss, no name ever led to its contents.
  // It is linked in through /proc/self/fd: without /proc, take the fallback.
  fd_ = ::open(folder_of(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    if (::access(("/proc/self/fd/" + std::to_string(fd_)).c_str(), F_OK) == 0) {
      return;
    }
    ::close(fd_);
    fd_ = -1;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    fail_errno("cannot create a file in the folder of", path);
  }
#endif
  // Where the file system has no unnamed files: a hidden name, removed by the
  // destructor and by the handler of the signals in cleanup_signals.
  std::string pattern = hidden_pattern(path);
  int saved_errno = 0;
  {
    const signals_blocked blocked;
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    saved_errno = errno;
    if (fd_ >= 0) {
      temporary_ = pattern;
      slot_ = register_pending(temporary_);
    }
  }
  if (fd_ < 0) {
    errno = saved_errno;
    fail_errno("cannot create a file in the folder of", path);
  }
}

output_file::~output_file() {
  // An unnamed file goes with its last descriptor.
  if (!to_stdout_ && fd_ >= 0) {
    ::close(fd_);
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
  unregister_pending(slot_);
}

void output_file::write(const uint8_t* data, std::size_t n) {
  if (!write_all(fd_, data, n)) {
    fail_errno("cannot write", to_stdout_ ? std::string("standard output") : path_);
  }
}

void output_file::write_at(uint64_t offset, const uint8_t* data, std::size_t n) {
  if (!write_all_at(fd_, offset, data, n)) {
    fail_errno("cannot write", path_);
  }
}

void output_file::commit() { finish(true); }
void output_file::commit_keeping_mode() { finish(false); }

void output_file::finish(bool set_mode) {
  if (to_stdout_) {
    return;
  }
  const mode_t mode = private_ ? 0600 : (0666 & ~current_umask());
  if ((set_mode && ::fchmod(fd_, mode) != 0) || ::fsync(fd_) != 0) {
    fail_errno("cannot write", path_);
  }
  const bool in_place = temporary_.empty() && link_unnamed();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    fail_errno("cannot write", path_);
  }
  if (!in_place && std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    fail_errno("cannot create", path_);
  }
  temporary_.clear();
  unregister_pending(slot_);
  slot_ = -1;
  // Make the rename itself durable.
  const int dir = ::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// Links the complete, flushed unnamed file in (through /proc/self/fd, which needs no
// privilege, unlike AT_EMPTY_PATH): at the target itself when no file is there (true),
// else under a hidden name beside it that finish() renames over the target; that
// name exists from here to the rename only.
bool output_file::link_unnamed() {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno != EEXIST) {
    fail_errno("cannot create", path_);
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = hidden_pattern(path_);
    uint8_t random[6];
    if (!random_bytes(random, sizeof random)) {
      fail_errno("cannot create", path_);
    }
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (std::size_t i = 0; i < 6; ++i) {
      name[name.size() - 6 + i] = letters[random[i] % 62];
    }
    const signals_blocked blocked;
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = name;
      slot_ = register_pending(temporary_);
      return false;
    }
    if (errno != EEXIST) {
      fail_errno("cannot create", path_);
    }
  }
  fail_errno("cannot create", path_);
}

std::vector<uint8_t> parse_hex(std::string_view text, const std::string& option) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') {
      return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
    }
    return -1;
  };
  if (text.size() % 2 != 0) {
    fail_usage(option + " takes an even number of hexadecimal digits");
  }
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      fail_usage(option + " takes hexadecimal digits only");
    }
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

std::string to_hex(const uint8_t* data, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

int open_checked(const std::string& path, int flags, bool block_device_too) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fail_errno("cannot open", path);
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fail_errno("cannot examine", path);
  }
  if (!S_ISREG(status.st_mode) && !(block_device_too && S_ISBLK(status.st_mode))) {
    ::close(fd);
    fail(path +
         (block_device_too ? " is neither a regular file nor a block device" : " is not a regular file"));
  }
  const int mode = ::fcntl(fd, F_GETFL);
  if (mode < 0 || ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fail_errno("cannot open", path);
  }
  return fd;
}

namespace {

#if defined(__x86_64__)
// Registers are memory too: the lazy binder of the dynamic linker saves them all
// (XSAVE) into the stack frame of the first call through an unresolved PLT entry,
// such as the ones a thread's exit path makes. Key bytes a table function or a
// memcpy left in them would land there, above the frames scrub_stack reaches.
__attribute__((target("avx"))) void zero_ymm0_15() noexcept {
  __asm__ __volatile__("vzeroall" ::
                           : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                             "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}
__attribute__((target("avx512f"))) void zero_zmm16_31() noexcept {
  __asm__ __volatile__(
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
          : "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26",
            "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}
void zero_xmm0_15() noexcept {
  __asm__ __volatile__(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
      "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15" ::
          : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
            "xmm12", "xmm13", "xmm14", "xmm15");
}
#endif

void clear_vector_registers() noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) {
    zero_zmm16_31();
  }
  if (__builtin_cpu_supports("avx")) {
    zero_ymm0_15();
  } else {
    zero_xmm0_15();
  }
#endif
}

}  // namespace

__attribute__((noinline)) void scrub_stack() noexcept {
  uint8_t area[256 * 1024];
  wipe(area, sizeof area);
  // Keep the wiped area live so the stores stay.
  __asm__ __volatile__("" : : "r"(area) : "memory");
  clear_vector_registers();
}

}  // namespace qel::cli
