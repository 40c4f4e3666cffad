#include "file_io.h"

#include <errno.h>

#include <algorithm>
#include <cstring>

#include "failure.h"
#include "os_calls.h"

namespace qel::cli {

void fail_errno(const std::string& what, const std::string& path) {
  // Building the message allocates memory, which may change errno, so the value is taken first.
  const int saved = errno;
  fail(what + " " + path + ": " + std::strerror(saved));
}

void wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr) {
    os::secure_zero(p, n);
  }
}

secret_bytes& secret_bytes::operator=(secret_bytes&& other) noexcept {
  // Without this test a self-assignment would zero the very bytes it should keep. The old content
  // is wiped before the vector gives up its storage.
  if (this != &other) {
    wipe(bytes_.data(), bytes_.size());
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

bool write_all(int fd, const uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t written = os::write(fd, data, n);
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
    const ssize_t written = os::pwrite(fd, data, n, static_cast<off_t>(offset));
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
    const ssize_t got = os::pread(fd, data, n, static_cast<off_t>(offset));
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
  file_.fd = file_.owned ? os::open(path.c_str(), O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
  if (file_.fd < 0) {
    fail_errno("cannot open", path);
  }
  if (os::fstat(file_.fd, &status_) != 0) {
    fail_errno("cannot examine", name_);
  }
  if (S_ISDIR(status_.st_mode)) {
    fail(name_ + " is a directory");
  }
  if (S_ISREG(status_.st_mode)) {
    os::advise_sequential(file_.fd);
  }
}

input_file::descriptor::~descriptor() {
  if (owned && fd >= 0) {
    os::close(fd);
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
    const ssize_t got = os::read(fd, chunk, sizeof chunk);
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
  // The 1 MiB cap stops a wrong path from pulling a huge file into memory before the length check.
  secret_bytes key(read_input(path, 1u << 20));
  if (key.size() < min || key.size() > max) {
    const std::string wanted = min == max ? std::to_string(min) + " bytes"
                                          : std::to_string(min) + " to " + std::to_string(max) + " bytes";
    fail("key file " + path + " holds " + std::to_string(key.size()) + " bytes; the algorithm takes " +
         wanted);
  }
  return key;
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
  // Empty text passes this test and yields an empty vector.
  if (text.size() % 2 != 0) {
    fail_usage(option + " takes an even number of hexadecimal digits");
  }
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) {
      fail_usage(option + " takes hexadecimal digits only");
    }
    // For "a7" the digits are 10 and 7, giving 10 * 16 + 7 = 167.
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return bytes;
}

std::string to_hex(const uint8_t* data, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // The high half comes first: 167 gives 10 and 7, hence "a7", which parse_hex turns back into
    // the same byte.
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}

int open_checked(const std::string& path, int flags, bool block_device_too) {
  const int fd = os::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fail_errno("cannot open", path);
  }
  struct stat status {};
  if (os::fstat(fd, &status) != 0) {
    const int saved = errno;
    os::close(fd);
    errno = saved;
    fail_errno("cannot examine", path);
  }
  if (!S_ISREG(status.st_mode) && !(block_device_too && S_ISBLK(status.st_mode))) {
    os::close(fd);
    fail(path +
         (block_device_too ? " is neither a regular file nor a block device" : " is not a regular file"));
  }
  if (!os::clear_nonblocking(fd)) {
    const int saved = errno;
    os::close(fd);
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

// The parts of output_file that every platform shares; creating, committing and
// removing the file are output_file_posix.cpp's and output_file_win32.cpp's.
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
// Leaves the mode alone: mkostemp creates the file with 0600, and that stays unless it was changed
// through the descriptor.
void output_file::commit_keeping_mode() { finish(false); }

}  // namespace qel::cli
