/* Counts the copies of a key left in a process's memory as it exits, for the qel
 * tests; loaded with LD_PRELOAD. $KEY_SCAN_FILE names the key file; the count goes
 * to the file $KEY_SCAN_REPORT. The scan runs as this library is finalised, after
 * the program's own destructors: what it finds stays in the process's memory to the
 * end (and in a core dump). The key is held here masked, so it is not found in
 * this library's own memory. Mappings larger than 1 GiB are skipped (sanitizer
 * shadow memory). With $KEY_SCAN_VERBOSE set, every copy's address and mapping goes
 * to standard error. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { max_key = 256, mask = 0x5A };

static unsigned char masked[max_key];
static size_t key_length;

static void load_key(void) {
  const char* path = getenv("KEY_SCAN_FILE");
  if (path == NULL) {
    return;
  }
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  for (;;) {
    unsigned char c;
    if (key_length == max_key || read(fd, &c, 1) != 1) {
      break;
    }
    masked[key_length++] = (unsigned char)(c ^ mask);
    *(volatile unsigned char*)&c = 0;
  }
  close(fd);
}

static unsigned long long where;
static long count_in(const unsigned char* data, size_t n) {
  long found = 0;
  for (size_t i = 0; i + key_length <= n; ++i) {
    if ((unsigned char)(data[i] ^ mask) != masked[0]) {
      continue;
    }
    size_t k = 1;
    while (k < key_length && (unsigned char)(data[i + k] ^ mask) == masked[k]) {
      ++k;
    }
    if (k == key_length) {
      ++found;
      if (getenv("KEY_SCAN_VERBOSE") != NULL) {
        fprintf(stderr, "key_scan: at %llx\n", where + i);
      }
    }
  }
  return found;
}

__attribute__((constructor)) static void start(void) { load_key(); }

static unsigned char* buffer;
enum { buffer_size = 1 << 20 };

/* Counts the copies in [begin, end), read through /proc/self/mem in pieces that
 * overlap by the key's length, so no copy is missed or counted twice. */
static long scan_range(int mem, unsigned long long begin, unsigned long long end, const char* line) {
  long found = 0;
  for (unsigned long long at = begin; at < end;) {
    const size_t want = (size_t)(end - at < buffer_size ? end - at : buffer_size);
    const ssize_t got = pread64(mem, buffer, want, (off64_t)at);
    if (got <= 0) {
      break;
    }
    where = at;
    const long here = count_in(buffer, (size_t)got);
    if (here > 0 && getenv("KEY_SCAN_VERBOSE") != NULL) {
      fprintf(stderr, "key_scan: %ld in %s", here, line);
    }
    found += here;
    if ((size_t)got < key_length || at + (unsigned long long)got >= end) {
      break;
    }
    at += (unsigned long long)got - key_length + 1;
  }
  return found;
}

__attribute__((destructor)) static void scan(void) {
  const char* report = getenv("KEY_SCAN_REPORT");
  if (key_length < 8 || report == NULL) {
    return;
  }
  FILE* maps = fopen("/proc/self/maps", "re");
  const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  /* A mapping of its own, left out of the scan (the kernel may merge it with a
   * neighbour, so only its own addresses are skipped). */
  buffer = mmap(NULL, buffer_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (maps == NULL || mem < 0 || buffer == MAP_FAILED) {
    return;
  }
  const unsigned long long skip_begin = (uintptr_t)buffer, skip_end = skip_begin + buffer_size;
  long found = 0;
  char line[512];
  while (fgets(line, sizeof line, maps) != NULL) {
    unsigned long long begin, end;
    char perms[8];
    if (sscanf(line, "%llx-%llx %7s", &begin, &end, perms) != 3 || perms[0] != 'r' ||
        end - begin > (1ull << 30) || strstr(line, "[vvar]") != NULL || strstr(line, "[vsyscall]") != NULL) {
      continue;
    }
    if (begin < skip_end && skip_begin < end) {
      if (begin < skip_begin) {
        found += scan_range(mem, begin, skip_begin, line);
      }
      if (skip_end < end) {
        found += scan_range(mem, skip_end, end, line);
      }
    } else {
      found += scan_range(mem, begin, end, line);
    }
  }
  munmap(buffer, buffer_size);
  fclose(maps);
  close(mem);
  FILE* out = fopen(report, "we");
  if (out != NULL) {
    fprintf(out, "%ld\n", found);
    fclose(out);
  }
}
