// The output files of file_io.h and the interrupt handling on POSIX systems:
// unnamed temporary files (O_TMPFILE) linked in when complete, hidden names removed
// by the handler of the interrupting signals where the file system has none.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "failure.h"
#include "file_io.h"

namespace qel::cli {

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

}  // namespace qel::cli
