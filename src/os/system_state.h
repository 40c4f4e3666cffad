// The system facts that the system-state entropy packet collects, in the layouts of
// the 32-bit Windows records that the packet carries. On Windows they come from the
// Win32 calls of the same names (os/win32/); elsewhere from the nearest equivalents
// (os/posix/). Every query answers zeros for what the system does not tell; none
// reports a failure.
#ifndef QEL_OS_SYSTEM_STATE_H
#define QEL_OS_SYSTEM_STATE_H

#include <cstdint>

namespace qel::os {

/// High-resolution monotonic counter: QueryPerformanceCounter's ticks on Windows,
/// CLOCK_MONOTONIC in nanoseconds on POSIX.
uint64_t performance_counter() noexcept;

/// Memory status in the layout of a 32-bit MEMORYSTATUS record; byte counts above
/// 32 bits read as 0xFFFFFFFF, as a 32-bit process sees them.
struct memory_status {
  uint32_t length;  ///< 32, the record's size
  uint32_t load;    ///< physical memory in use, percent
  uint32_t total_physical;
  uint32_t available_physical;
  uint32_t total_page_file;      ///< physical memory plus swap
  uint32_t available_page_file;  ///< free physical memory plus free swap
  uint32_t total_virtual;        ///< the process's address-space limit
  uint32_t available_virtual;    ///< that limit less the process's virtual size
};
static_assert(sizeof(memory_status) == 32);
memory_status global_memory_status() noexcept;

/// The process's working-set limits: the locked-memory limit as the minimum, the
/// resident-set limit as the maximum (bytes, 32 bits saturated).
struct working_set_size {
  uint32_t minimum;
  uint32_t maximum;
};
static_assert(sizeof(working_set_size) == 8);
working_set_size process_working_set_size() noexcept;

/// Wall-clock time in UTC in the layout of SYSTEMTIME (day of week 0 = Sunday).
struct system_time {
  uint16_t year;
  uint16_t month;
  uint16_t day_of_week;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
static_assert(sizeof(system_time) == 16);
system_time current_system_time() noexcept;

/// Fills up to n bytes of out with the system's seed material and returns the number
/// of bytes written. On Windows: the registry value Seed of
/// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Cryptography\RNG, the rest of out zero (all
/// of it when the value is missing, unreadable or longer than n). On POSIX: the
/// kernel's random pool, less than n only when the system refuses.
uint32_t system_seed_material(uint8_t* out, uint32_t n) noexcept;

uint32_t current_process_id() noexcept;
uint32_t current_thread_id() noexcept;

#if defined(_WIN32)
/// How the process was started: the STARTUPINFOW record in its 32-bit layout of 68
/// bytes, pointers and handles as 32-bit values.
struct startup_info {
  uint32_t length;  ///< 68, the record's size
  uint32_t reserved;
  uint32_t desktop;
  uint32_t title;
  uint32_t x;
  uint32_t y;
  uint32_t x_size;
  uint32_t y_size;
  uint32_t x_count_chars;
  uint32_t y_count_chars;
  uint32_t fill_attribute;
  uint32_t flags;
  uint16_t show_window;
  uint16_t reserved2_size;
  uint32_t reserved2;
  uint32_t standard_input;
  uint32_t standard_output;
  uint32_t standard_error;
};
#else
/// How the process was started, in the 68 bytes of a 32-bit STARTUPINFO record.
struct startup_info {
  uint32_t length;  ///< 68, the record's size
  uint32_t parent_process_id;
  uint32_t process_group_id;
  uint32_t session_id;
  uint32_t user_id;
  uint32_t group_id;
  uint32_t effective_user_id;
  uint32_t effective_group_id;
  uint32_t standard_stream_mode[3];   ///< file type and mode of stdin, stdout, stderr
  uint32_t standard_stream_inode[3];  ///< low 32 bits of their inode numbers
  uint32_t open_file_limit;
  uint32_t cpu_time_low;  ///< process CPU time so far, nanoseconds
  uint32_t cpu_time_high;
};
#endif
static_assert(sizeof(startup_info) == 68);
startup_info process_startup_info() noexcept;

}  // namespace qel::os

#endif
