// qel disk mount / unmount: an encrypted disk image shown through FUSE 3 as one
// regular file, DIR/disk, its decrypted view (disk_view.h), which loop devices and
// every other tool can open.
//
// Requests run on libfuse's multi-threaded loop; they share the one key context,
// which the tables only read. Writes are not cached here: a write is in the image
// (its page cache) before it is answered, and fsync on the view is fsync on the image.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "commands.h"
#include "disk_algorithm.h"
#include "disk_view.h"
#include "file_io.h"
#include "session.h"

extern char** environ;

namespace qel::cli {
namespace {

// The largest read and write the kernel is offered: 256 pages, the most it sends.
constexpr std::size_t max_request = 1u << 20;
constexpr fuse_ino_t disk_ino = 2;
constexpr const char* disk_name = "disk";
// The size never changes and nothing else writes the (locked) image: the kernel may
// keep names and attributes for a day.
constexpr double attribute_seconds = 86400.0;

struct mount_state {
  disk_view* view = nullptr;
  int image_fd = -1;
  bool read_only = false;
  uint32_t sector_size = 512;
  uid_t uid = 0;
  gid_t gid = 0;
};

mount_state& state_of(fuse_req_t req) { return *static_cast<mount_state*>(fuse_req_userdata(req)); }

struct stat attributes(const mount_state& m, fuse_ino_t ino) {
  struct stat st {};
  struct stat image {};
  ::fstat(m.image_fd, &image);
  st.st_ino = ino;
  st.st_uid = m.uid;
  st.st_gid = m.gid;
  st.st_atim = image.st_atim;
  st.st_mtim = image.st_mtim;
  st.st_ctim = image.st_ctim;
  if (ino == FUSE_ROOT_ID) {
    st.st_mode = S_IFDIR | 0500;
    st.st_nlink = 2;
  } else {
    st.st_mode = S_IFREG | (m.read_only ? 0400 : 0600);
    st.st_nlink = 1;
    st.st_size = static_cast<off_t>(m.view->size());
    st.st_blocks = static_cast<blkcnt_t>(m.view->size() / 512);
    st.st_blksize = 1 << 16;
  }
  return st;
}

void on_init(void*, fuse_conn_info* conn) {
  conn->max_write = max_request;
  conn->max_read = max_request;
  // Every byte passes through the cipher in our memory, so splicing gains nothing;
  // without it the written plaintext lands in libfuse's buffer, which is wiped below.
  conn->want &= ~(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
  // No page cache of ours to write back: every write is answered once in the image.
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
  if (conn->capable & FUSE_CAP_ASYNC_DIO) {
    conn->want |= FUSE_CAP_ASYNC_DIO;
  }
  conn->max_background = std::max(conn->max_background, 32u);
  conn->congestion_threshold = conn->max_background * 3 / 4;
}

void on_destroy(void* userdata) { static_cast<mount_state*>(userdata)->view->sync(false); }

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  if (parent != FUSE_ROOT_ID || std::strcmp(name, disk_name) != 0) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  fuse_entry_param e{};
  e.ino = disk_ino;
  e.attr = attributes(state_of(req), disk_ino);
  e.attr_timeout = attribute_seconds;
  e.entry_timeout = attribute_seconds;
  fuse_reply_entry(req, &e);
}

void on_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  if (ino != FUSE_ROOT_ID && ino != disk_ino) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  const struct stat st = attributes(state_of(req), ino);
  fuse_reply_attr(req, &st, attribute_seconds);
}

// The view is a disk: its size, owner and mode stay; only the times may be set (they
// are the image's).
void on_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set, fuse_file_info*) {
  mount_state& m = state_of(req);
  if ((to_set & (FUSE_SET_ATTR_MODE | FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0 ||
      ((to_set & FUSE_SET_ATTR_SIZE) != 0 &&
       (ino != disk_ino || static_cast<uint64_t>(attr->st_size) != m.view->size()))) {
    fuse_reply_err(req, m.read_only ? EROFS : EPERM);
    return;
  }
  if ((to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) != 0) {
    if (m.read_only) {
      fuse_reply_err(req, EROFS);
      return;
    }
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if ((to_set & FUSE_SET_ATTR_ATIME) != 0) {
      times[0] = (to_set & FUSE_SET_ATTR_ATIME_NOW) != 0 ? timespec{0, UTIME_NOW} : attr->st_atim;
    }
    if ((to_set & FUSE_SET_ATTR_MTIME) != 0) {
      times[1] = (to_set & FUSE_SET_ATTR_MTIME_NOW) != 0 ? timespec{0, UTIME_NOW} : attr->st_mtim;
    }
    if (::futimens(m.image_fd, times) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
  }
  const struct stat st = attributes(m, ino);
  fuse_reply_attr(req, &st, attribute_seconds);
}

void on_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (ino != disk_ino) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  if (state_of(req).read_only && (fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  // Only this process changes the image while it is mounted (the lock keeps other
  // qel processes away): what the kernel cached stays true.
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

void on_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info*) {
  const int status =
      state_of(req).view->read(static_cast<uint64_t>(offset), size, [&](const uint8_t* data, std::size_t n) {
        fuse_reply_buf(req, reinterpret_cast<const char*>(data), n);
      });
  if (status != 0) {
    fuse_reply_err(req, status);
  }
}

void on_write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t offset, fuse_file_info*) {
  mount_state& m = state_of(req);
  if (m.read_only) {
    fuse_reply_err(req, EROFS);
    return;
  }
  const long written =
      m.view->write(static_cast<uint64_t>(offset), reinterpret_cast<const uint8_t*>(data), size);
  // The request's plaintext sits in libfuse's receive buffer (splicing is off, so it
  // is ordinary memory of this process, reused for the next request): wipe it.
  wipe(const_cast<char*>(data), size);
  if (written < 0) {
    fuse_reply_err(req, static_cast<int>(-written));
  } else {
    fuse_reply_write(req, static_cast<size_t>(written));
  }
}

void on_flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  // Nothing waits here: every answered write is already in the image.
  fuse_reply_err(req, 0);
}

void on_fsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info*) {
  fuse_reply_err(req, state_of(req).view->sync(datasync != 0));
}

void on_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (ino != FUSE_ROOT_ID) {
    fuse_reply_err(req, ENOTDIR);
    return;
  }
  fuse_reply_open(req, fi);
}

void on_readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info*) {
  struct entry {
    const char* name;
    fuse_ino_t ino;
    mode_t mode;
  };
  const entry entries[] = {
      {".", FUSE_ROOT_ID, S_IFDIR}, {"..", FUSE_ROOT_ID, S_IFDIR}, {disk_name, disk_ino, S_IFREG}};
  std::vector<char> buffer(size);
  std::size_t used = 0;
  for (off_t i = offset; i < 3; ++i) {
    struct stat st {};
    st.st_ino = entries[i].ino;
    st.st_mode = entries[i].mode;
    const std::size_t need =
        fuse_add_direntry(req, buffer.data() + used, size - used, entries[i].name, &st, i + 1);
    if (need > size - used) {
      break;
    }
    used += need;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void on_statfs(fuse_req_t req, fuse_ino_t) {
  const mount_state& m = state_of(req);
  struct statvfs st {};
  st.f_bsize = m.sector_size;
  st.f_frsize = m.sector_size;
  st.f_blocks = m.view->size() / m.sector_size;
  st.f_files = 1;
  st.f_namemax = 255;
  fuse_reply_statfs(req, &st);
}

// Discards and zeroing ranges have no meaning for ciphertext (a hole would read back
// as garbage and show which sectors are free): loop devices then stop asking.
void on_fallocate(fuse_req_t req, fuse_ino_t, int, off_t, off_t, fuse_file_info*) {
  fuse_reply_err(req, EOPNOTSUPP);
}

fuse_lowlevel_ops operations() {
  fuse_lowlevel_ops ops{};
  ops.init = on_init;
  ops.destroy = on_destroy;
  ops.lookup = on_lookup;
  ops.getattr = on_getattr;
  ops.setattr = on_setattr;
  ops.open = on_open;
  ops.read = on_read;
  ops.write = on_write;
  ops.flush = on_flush;
  ops.fsync = on_fsync;
  ops.opendir = on_opendir;
  ops.readdir = on_readdir;
  ops.statfs = on_statfs;
  ops.fallocate = on_fallocate;
  return ops;
}

std::string absolute_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    fail_errno("cannot resolve", path);
  }
  return resolved;
}

void require_empty_directory(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    fail_errno("cannot use the mount point", dir);
  }
  if (!S_ISDIR(st.st_mode)) {
    fail_usage(dir + " is not a directory");
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    fail_errno("cannot read the mount point", dir);
  }
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  if (!empty) {
    fail_usage(dir + " is not empty: mount on an empty directory");
  }
}

// An -o option value: libfuse's option parser takes a backslash as escaping the next
// character, so commas and backslashes in a path survive.
std::string option_value(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ',' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// Memory locking for the process: the key context and the buffers lock themselves;
// where the limit allows (root, or no RLIMIT_MEMLOCK), every page of the process is
// locked as it is touched, libfuse's receive buffers among them.
bool lock_all_memory() {
  rlimit limit{};
  const bool unlimited = ::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
  if (::geteuid() != 0 && !unlimited) {
    return false;
  }
#ifdef MCL_ONFAULT
  return ::mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0;
#else
  return false;
#endif
}

struct fuse_session_owner {
  fuse_session* se = nullptr;
  bool mounted = false;
  ~fuse_session_owner() {
    if (se == nullptr) {
      return;
    }
    if (mounted) {
      fuse_session_unmount(se);
    }
    fuse_session_destroy(se);
  }
};

// Background mode. fork_into_background answers true in the child, which mounts and
// serves; the parent waits until the child reports the mount up (then answers false
// with status 0) or ends (false with the child's exit status: the child has said why
// on the standard error stream it still shares). The parent then returns, wiping its
// copy of the key context on the way out.
bool fork_into_background(int& ready_fd, int& parent_status) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    fail_errno("cannot create a pipe", "for the background process");
  }
  const pid_t child = ::fork();
  if (child < 0) {
    fail_errno("cannot fork", "the background process");
  }
  if (child == 0) {
    ::close(ready[0]);
    ::setsid();
    ready_fd = ready[1];
    return true;
  }
  ::close(ready[1]);
  char status = 1;
  ssize_t got;
  do {
    got = ::read(ready[0], &status, 1);
  } while (got < 0 && errno == EINTR);
  ::close(ready[0]);
  parent_status = exit_ok;
  if (got != 1 || status != 0) {
    int child_status = 0;
    while (::waitpid(child, &child_status, 0) < 0 && errno == EINTR) {
    }
    parent_status =
        WIFEXITED(child_status) && WEXITSTATUS(child_status) != 0 ? WEXITSTATUS(child_status) : exit_failure;
  }
  return false;
}

// The child's mount is up: it leaves the terminal and lets the parent return.
void report_ready(int ready_fd) {
  if (::chdir("/") != 0) {
    fail_errno("cannot change to", "/");
  }
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) {
      ::close(null);
    }
  }
  const char ok = 0;
  (void)!::write(ready_fd, &ok, 1);
  ::close(ready_fd);
}

}  // namespace

int run_disk_mount(const common_options& common, const disk_options& o, const disk_mount_options& m) {
  // Neither core dumps nor debuggers of the same user see the key or the plaintext.
  ::prctl(PR_SET_DUMPABLE, 0);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  session s(common.library);
  const disk_algorithm a = find_disk_algorithm(s, o.algorithm);
  refuse_clear_tail(a, o);
  const std::string mount_point = absolute_path(m.mount_point);
  require_empty_directory(mount_point);

  const int fd = ::open(o.image.c_str(), (m.read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) {
    fail_errno("cannot open", o.image);
  }
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } close_image{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    fail_errno("cannot examine", o.image);
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    fail(o.image + " is neither a regular file nor a block device");
  }
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    fail_errno("cannot examine", o.image);
  }
  whole_sectors(o.image, static_cast<uint64_t>(end), o);
  lock_image(fd, o.image, !m.read_only);
  const std::string image_path = absolute_path(o.image);

  std::unique_ptr<disk_key_context> context;
  {
    const secret_bytes key = read_key_file(o.key_file, a.info.min_key_bytes, a.info.max_key_bytes);
    context = std::make_unique<disk_key_context>(a, key);
  }
  if (!context->memory().locked()) {
    std::fprintf(stderr, "qel: warning: the key context could not be locked in memory (RLIMIT_MEMLOCK)\n");
  }
  disk_view::layout layout;
  layout.sector_size = o.sector_size;
  layout.first_sector = o.first_sector;
  layout.multipass = o.multipass;
  layout.size = static_cast<uint64_t>(end);
  disk_view view(fd, a, context->data(), layout, max_request);

  int ready_fd = -1;
  if (!m.foreground) {
    int parent_status = exit_ok;
    if (!fork_into_background(ready_fd, parent_status)) {
      return parent_status;
    }
    // A child made by fork inherits no memory locks.
    context->memory().relock();
  }
  lock_all_memory();

  mount_state state;
  state.view = &view;
  state.image_fd = fd;
  state.read_only = m.read_only;
  state.sector_size = o.sector_size;
  state.uid = ::getuid();
  state.gid = ::getgid();

  std::string options = "fsname=" + option_value(image_path) +
                        ",subtype=qel,default_permissions,max_read=" + std::to_string(max_request);
  if (m.read_only) {
    options += ",ro";
  }
  std::vector<std::string> words = {"qel", "-o", options};
  std::vector<char*> argv;
  for (std::string& w : words) {
    argv.push_back(w.data());
  }
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_lowlevel_ops ops = operations();
  fuse_session_owner owner;
  owner.se = fuse_session_new(&args, &ops, sizeof ops, &state);
  fuse_opt_free_args(&args);
  if (owner.se == nullptr) {
    fail("cannot start a FUSE session (is /dev/fuse there?)");
  }
  if (fuse_session_mount(owner.se, mount_point.c_str()) != 0) {
    fail("cannot mount on " + mount_point + " (libfuse said why above)");
  }
  owner.mounted = true;
  if (ready_fd >= 0) {
    report_ready(ready_fd);
  }

  // libfuse's handlers end the loop on SIGINT, SIGTERM and SIGHUP; it installs them
  // only over the default action.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    ::signal(signal_number, SIG_DFL);
  }
  if (fuse_set_signal_handlers(owner.se) != 0) {
    fail("cannot install the signal handlers");
  }
  fuse_loop_config* config = fuse_loop_cfg_create();
  const unsigned threads =
      o.threads != 0 ? o.threads : std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
  fuse_loop_cfg_set_max_threads(config, threads);
  fuse_loop_cfg_set_idle_threads(config, threads);
  const int status = fuse_session_loop_mt(owner.se, config);
  fuse_loop_cfg_destroy(config);
  fuse_remove_signal_handlers(owner.se);
  const int synced = view.sync(false);
  if (status < 0 || synced != 0) {
    std::fprintf(stderr, "qel: %s: %s\n", mount_point.c_str(), std::strerror(synced != 0 ? synced : -status));
    return exit_failure;
  }
  return exit_ok;
}

namespace {

// The octal escapes of /proc/self/mountinfo (\040 for a space, ...).
std::string unescape_mountinfo(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The image path of the qel mount at dir, from /proc/self/mountinfo; empty when dir
// is no qel mount.
bool find_qel_mount(const std::string& dir, std::string& image) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, word;
    fields >> id >> parent >> device >> root >> point;
    if (unescape_mountinfo(point) != dir) {
      continue;
    }
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    if (type == "fuse.qel") {
      image = unescape_mountinfo(source);
      return true;
    }
  }
  return false;
}

void unmount_as_user(const std::string& dir) {
  const char* program = nullptr;
  for (const char* candidate : {"/usr/bin/fusermount3", "/bin/fusermount3"}) {
    if (::access(candidate, X_OK) == 0) {
      program = candidate;
      break;
    }
  }
  if (program == nullptr) {
    fail("fusermount3 is not installed (Debian package fuse3)");
  }
  std::string path = dir;
  char* argv[] = {const_cast<char*>("fusermount3"), const_cast<char*>("-u"), const_cast<char*>("--"),
                  path.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) {
    fail_errno("cannot run", program);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("fusermount3 could not unmount " + dir);
  }
}

}  // namespace

int run_disk_unmount(const std::string& mount_point) {
  const std::string dir = absolute_path(mount_point);
  std::string image;
  if (!find_qel_mount(dir, image)) {
    fail_usage(dir + " is no qel disk mount");
  }
  if (::geteuid() == 0) {
    if (::umount2(dir.c_str(), UMOUNT_NOFOLLOW) != 0) {
      if (errno == EBUSY) {
        fail(dir + " is busy: a program or a loop device still uses " + dir + "/disk");
      }
      fail_errno("cannot unmount", dir);
    }
  } else {
    unmount_as_user(dir);
  }
  // The serving process syncs the image and wipes its key when its loop ends, then
  // lets the image lock go: wait for that, so that the image is complete on return.
  const int fd = ::open(image.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return exit_ok;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "qel: unmounted %s; %s is still locked by another process\n", dir.c_str(),
                     image.c_str());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ::close(fd);
  return exit_ok;
}

}  // namespace qel::cli
