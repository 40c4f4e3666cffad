/*
 * Reads clocks, memory figures, resource limits, ids and random bytes from Linux and returns them
 * as plain values. Memory sizes and limits are worked out in unsigned long long and clamped to 32
 * bits only when stored, through the helpers in the unnamed namespace. The functions keep no state
 * of their own between calls, so they can be called in any order. A failed source gives no error
 * code: it leaves a zero, an initial value, a short count or, for a limit, the largest value.
 */
#include "os/system_state.h"

#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>

namespace qel::os {
namespace {

// Clamps instead of wrapping: 8 GiB (8589934592) becomes 4294967295, where a bare cast would give
// 0.
constexpr uint32_t saturated(unsigned long long v) noexcept {
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(v);
}

// The soft limit, with "unlimited" (and an unreadable limit) as the largest value.
unsigned long long soft_limit(int resource) noexcept {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<unsigned long long>::max();
  }
  return limit.rlim_cur;
}

// The process's virtual size in bytes, 0 when /proc does not tell.
unsigned long long virtual_size() noexcept {
  FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) {
    return 0;
  }
  unsigned long long pages = 0;
  // The first field of statm is the total program size, counted in pages, hence the multiplication
  // by the page size below.
  if (std::fscanf(statm, "%llu", &pages) != 1) {
    pages = 0;
  }
  std::fclose(statm);
  const long page_size = sysconf(_SC_PAGESIZE);
  return page_size > 0 ? pages * static_cast<unsigned long long>(page_size) : 0;
}

}  // namespace

uint64_t performance_counter() noexcept {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
    return 0;
  }
  // Widening before the multiplication keeps the arithmetic unsigned and 64 bits wide; 2 s and 5
  // ns give 2000000005.
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

memory_status global_memory_status() noexcept {
  memory_status status{};
  status.length = sizeof(memory_status);
  struct sysinfo info {};
  if (sysinfo(&info) == 0) {
    // sysinfo reports its sizes in multiples of mem_unit; a unit of 0 is taken as one byte.
    const unsigned long long unit = info.mem_unit != 0 ? info.mem_unit : 1;
    const unsigned long long total = info.totalram * unit;
    const unsigned long long free = info.freeram * unit;
    if (total != 0) {
      // Uses the unclamped sizes, so the percentage holds even when the fields below saturate:
      // total 1000 and free 250 give 75.
      status.load = static_cast<uint32_t>((total - free) * 100 / total);
    }
    status.total_physical = saturated(total);
    status.available_physical = saturated(free);
    status.total_page_file = saturated(total + info.totalswap * unit);
    status.available_page_file = saturated(free + info.freeswap * unit);
  }
  const unsigned long long address_space = soft_limit(RLIMIT_AS);
  const unsigned long long used = virtual_size();
  status.total_virtual = saturated(address_space);
  // The test stops the unsigned subtraction from wrapping when usage exceeds a lowered limit.
  status.available_virtual = saturated(address_space > used ? address_space - used : 0);
  return status;
}

working_set_size process_working_set_size() noexcept {
  return {saturated(soft_limit(RLIMIT_MEMLOCK)), saturated(soft_limit(RLIMIT_RSS))};
}

system_time current_system_time() noexcept {
  system_time out{};
  timespec now{};
  tm utc{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || gmtime_r(&now.tv_sec, &utc) == nullptr) {
    return out;
  }
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
  out.year = static_cast<uint16_t>(utc.tm_year + 1900);
  out.month = static_cast<uint16_t>(utc.tm_mon + 1);
  out.day_of_week = static_cast<uint16_t>(utc.tm_wday);
  out.day = static_cast<uint16_t>(utc.tm_mday);
  out.hour = static_cast<uint16_t>(utc.tm_hour);
  out.minute = static_cast<uint16_t>(utc.tm_min);
  out.second = static_cast<uint16_t>(utc.tm_sec);
  out.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return out;
}

uint32_t system_seed_material(uint8_t* out, uint32_t n) noexcept {
  uint32_t done = 0;
  while (done < n) {
    // getrandom may deliver fewer bytes than asked, so each pass requests the remainder. An
    // interrupted call is retried; another error ends the loop, and the caller must compare the
    // result with n.
    const ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    done += static_cast<uint32_t>(got);
  }
  return done;
}

uint32_t current_process_id() noexcept { return static_cast<uint32_t>(getpid()); }

uint32_t current_thread_id() noexcept { return static_cast<uint32_t>(syscall(SYS_gettid)); }

startup_info process_startup_info() noexcept {
  startup_info info{};
  info.length = sizeof(startup_info);
  info.parent_process_id = static_cast<uint32_t>(getppid());
  info.process_group_id = static_cast<uint32_t>(getpgrp());
  const pid_t session = getsid(0);
  info.session_id = session >= 0 ? static_cast<uint32_t>(session) : 0;
  info.user_id = getuid();
  info.group_id = getgid();
  info.effective_user_id = geteuid();
  info.effective_group_id = getegid();
  for (int fd = 0; fd < 3; ++fd) {
    struct stat st {};
    // A closed descriptor fails here and keeps its initial entries.
    if (fstat(fd, &st) == 0) {
      info.standard_stream_mode[fd] = st.st_mode;
      info.standard_stream_inode[fd] = static_cast<uint32_t>(st.st_ino);
    }
  }
  info.open_file_limit = saturated(soft_limit(RLIMIT_NOFILE));
  timespec cpu{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0) {
    // Nanoseconds are split into two halves: 5 s is 5000000000, stored as high 1 and low
    // 705032704.
    const uint64_t ns = static_cast<uint64_t>(cpu.tv_sec) * 1000000000u + static_cast<uint64_t>(cpu.tv_nsec);
    info.cpu_time_low = static_cast<uint32_t>(ns);
    info.cpu_time_high = static_cast<uint32_t>(ns >> 32);
  }
  return info;
}

}  // namespace qel::os
