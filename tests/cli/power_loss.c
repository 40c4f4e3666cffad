/* A power loss for the qel crash tests, loaded with LD_PRELOAD.
 *
 * Writes to files under $POWER_LOSS_DIR are counted. The content a file had when it
 * was first written, or at its last fsync/fdatasync, is durable; writes after that
 * are pending. When write number $POWER_LOSS_AFTER is reached the power fails: that
 * write and every pending one each either reached the disk, was lost, or reached it
 * only in part (a prefix cut at a 512-byte device sector, or any of its 512-byte
 * sectors); the choices are drawn from $POWER_LOSS_SEED. The files are set to that state and the process ends
 * at once with status 77. File names are taken as durable when made (qel flushes the folder after making or
 * removing its journal); only contents are modelled. Without the variables the program runs as it would
 * without this library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum { max_files = 8, max_pending = 4096 };

struct pending {
  int file;
  off64_t offset;
  size_t n;
  unsigned char* data;
};

struct tracked {
  char path[4096];
  unsigned char* durable;
  size_t length;
};

static struct tracked files[max_files];
static int file_count;
static struct pending pending[max_pending];
static int pending_count;
static long writes;
static long fail_after = -1;
static const char* watched;
static uint64_t rng;

static ssize_t (*real_pwrite)(int, const void*, size_t, off64_t);
static ssize_t (*real_write)(int, const void*, size_t);
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

static void setup(void) {
  static int done;
  if (done) {
    return;
  }
  done = 1;
  real_pwrite = (ssize_t(*)(int, const void*, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64");
  real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  real_fdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  watched = getenv("POWER_LOSS_DIR");
  const char* after = getenv("POWER_LOSS_AFTER");
  const char* seed = getenv("POWER_LOSS_SEED");
  if (after != NULL) {
    fail_after = atol(after);
  }
  rng = (seed != NULL ? strtoull(seed, NULL, 10) : 1) * 0x9E3779B97F4A7C15ull + 1;
}

static uint64_t next_random(void) {
  rng ^= rng << 13;
  rng ^= rng >> 7;
  rng ^= rng << 17;
  return rng;
}

static unsigned char* read_whole(const char* path, size_t* length) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  struct stat64 st;
  if (fd < 0 || fstat64(fd, &st) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    *length = 0;
    return NULL;
  }
  unsigned char* data = malloc((size_t)st.st_size + 1);
  size_t got = 0;
  while (got < (size_t)st.st_size) {
    const ssize_t r = pread64(fd, data + got, (size_t)st.st_size - got, (off64_t)got);
    if (r <= 0) {
      break;
    }
    got += (size_t)r;
  }
  close(fd);
  *length = got;
  return data;
}

/* The tracked file behind fd, or -1 when it lies outside the watched folder. */
static int file_of(int fd) {
  if (watched == NULL || fail_after < 0) {
    return -1;
  }
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) {
    return -1;
  }
  path[n] = '\0';
  if (strncmp(path, watched, strlen(watched)) != 0) {
    return -1;
  }
  for (int i = 0; i < file_count; ++i) {
    if (strcmp(files[i].path, path) == 0) {
      return i;
    }
  }
  if (file_count == max_files) {
    return -1;
  }
  struct tracked* t = &files[file_count];
  snprintf(t->path, sizeof t->path, "%s", path);
  t->durable = read_whole(path, &t->length);
  return file_count++;
}

static void make_durable(int file) {
  struct tracked* t = &files[file];
  free(t->durable);
  t->durable = read_whole(t->path, &t->length);
  int kept = 0;
  for (int i = 0; i < pending_count; ++i) {
    if (pending[i].file == file) {
      free(pending[i].data);
    } else {
      pending[kept++] = pending[i];
    }
  }
  pending_count = kept;
}

static void power_fails(void) {
  for (int f = 0; f < file_count; ++f) {
    struct tracked* t = &files[f];
    size_t length = t->length;
    unsigned char* content = malloc(length + 1);
    if (length > 0) {
      memcpy(content, t->durable, length);
    }
    for (int i = 0; i < pending_count; ++i) {
      const struct pending* p = &pending[i];
      if (p->file != f) {
        continue;
      }
      /* Lost, reached the disk, or reached it in part: a prefix cut at a 512-byte
       * device sector, or any 512-byte sectors of it (a disk may write them in any
       * order). */
      const unsigned how = (unsigned)(next_random() % 4);
      if (how == 0) {
        continue;
      }
      const size_t cut = how == 2 ? (size_t)(next_random() % (p->n + 1)) / 512 * 512 : p->n;
      const size_t end = (size_t)p->offset + cut;
      if (end > length) {
        content = realloc(content, end + 1);
        memset(content + length, 0, end - length);
        length = end;
      }
      for (size_t at = 0; at < cut; at += 512) {
        const size_t piece = cut - at < 512 ? cut - at : 512;
        if (how != 3 || next_random() % 2 == 0) {
          memcpy(content + (size_t)p->offset + at, p->data + at, piece);
        }
      }
    }
    const int fd = open(t->path, O_WRONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd >= 0) {
      if (ftruncate64(fd, (off64_t)length) == 0) {
        size_t done = 0;
        while (done < length) {
          const ssize_t w = real_pwrite(fd, content + done, length - done, (off64_t)done);
          if (w <= 0) {
            break;
          }
          done += (size_t)w;
        }
      }
      real_fsync(fd);
      close(fd);
    }
    free(content);
  }
  _exit(77);
}

/* Counts one write of n bytes at offset to fd; the power may fail on it. */
static void record(int fd, const void* data, size_t n, off64_t offset) {
  const int file = file_of(fd);
  if (file < 0) {
    return;
  }
  if (pending_count < max_pending) {
    struct pending* p = &pending[pending_count++];
    p->file = file;
    p->offset = offset;
    p->n = n;
    p->data = malloc(n + 1);
    memcpy(p->data, data, n);
  }
  if (++writes == fail_after) {
    power_fails();
  }
}

ssize_t pwrite64(int fd, const void* data, size_t n, off64_t offset) {
  setup();
  record(fd, data, n, offset);
  return real_pwrite(fd, data, n, offset);
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t offset) {
  return pwrite64(fd, data, n, (off64_t)offset);
}

ssize_t write(int fd, const void* data, size_t n) {
  setup();
  if (file_of(fd) >= 0) {
    const off64_t at = lseek64(fd, 0, SEEK_CUR);
    record(fd, data, n, at);
  }
  return real_write(fd, data, n);
}

static int synced(int fd, int (*real)(int)) {
  setup();
  const int r = real(fd);
  const int file = file_of(fd);
  if (r == 0 && file >= 0) {
    make_durable(file);
  }
  return r;
}

int fdatasync(int fd) {
  setup();
  return synced(fd, real_fdatasync);
}

int fsync(int fd) {
  setup();
  return synced(fd, real_fsync);
}
