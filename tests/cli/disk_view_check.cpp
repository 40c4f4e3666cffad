// disk_view_check: the random-access checks of the qel disk mount test.
//
//   disk_view_check model VIEW MODEL SEED OPS THREADS
//     THREADS threads each read and write random odd lengths at odd offsets of their
//     own stretch of VIEW and of MODEL (a plain copy of what VIEW holds) and compare
//     every read. Neighbouring stretches share a sector, so partial-sector writes of
//     two threads meet in one sector. Writes that pass the end of VIEW must come back
//     short. Exit 1 on the first difference.
//   disk_view_check writer VIEW LOG SEED
//     Writes random stretches (up to 3 MiB at odd offsets) to VIEW until a write
//     fails, appending "offset length seed" to LOG before each write.
//   disk_view_check torn BEFORE AFTER LOG SECTOR_SIZE
//     BEFORE is the plain image before the writer ran, AFTER the decrypted image after
//     it was killed. Every write of LOG but the last finished; the last may have been
//     cut. Each sector of AFTER must equal that sector with the last write or without
//     it; exit 1 naming the first sector that is neither (a torn sector).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct rng {
  uint64_t state;
  uint64_t next() {  // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

void fill(std::vector<uint8_t>& data, uint64_t seed) {
  rng r{seed};
  for (std::size_t i = 0; i < data.size(); i += 8) {
    const uint64_t v = r.next();
    std::memcpy(data.data() + i, &v, std::min<std::size_t>(8, data.size() - i));
  }
}

int open_or_die(const char* path, int flags) {
  const int fd = ::open(path, flags);
  if (fd < 0) {
    std::fprintf(stderr, "cannot open %s: %s\n", path, std::strerror(errno));
    std::exit(3);
  }
  return fd;
}

uint64_t size_of(int fd) { return static_cast<uint64_t>(::lseek(fd, 0, SEEK_END)); }

bool full_read(int fd, uint8_t* p, std::size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got <= 0) {
      return false;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

int model(char** argv) {
  const int view = open_or_die(argv[0], O_RDWR);
  const int plain = open_or_die(argv[1], O_RDWR);
  const uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  const long ops = std::strtol(argv[3], nullptr, 10);
  const int threads = std::atoi(argv[4]);
  const uint64_t size = size_of(view);
  if (size != size_of(plain)) {
    std::fprintf(stderr, "VIEW and MODEL differ in size\n");
    return 1;
  }
  std::atomic<bool> failed{false};
  auto work = [&](int t) {
    rng r{seed * 1000 + static_cast<uint64_t>(t)};
    // Odd stretch boundaries: neighbours share a sector.
    const uint64_t begin = size / threads * t + (t == 0 ? 0 : 333);
    const uint64_t end = t + 1 == threads ? size : size / threads * (t + 1) + 333;
    std::vector<uint8_t> a, b;
    for (long i = 0; i < ops && !failed; ++i) {
      const bool at_end = t + 1 == threads && r.below(16) == 0;
      const std::size_t length = 1 + r.below(r.below(4) == 0 ? 300000 : 5000);
      uint64_t offset = begin + r.below(end - begin);
      if (at_end) {
        offset = size - r.below(std::min<uint64_t>(length, end - begin));  // passes the end
      } else if (offset + length > end) {
        offset = end - std::min<uint64_t>(length, end - begin);
      }
      const std::size_t inside = static_cast<std::size_t>(std::min<uint64_t>(length, size - offset));
      a.resize(length);
      b.resize(length);
      if (r.below(2) == 0) {
        fill(a, r.next());
        const ssize_t put = ::pwrite(view, a.data(), length, static_cast<off_t>(offset));
        if (put != static_cast<ssize_t>(inside) && !(inside == 0 && put < 0 && errno == ENOSPC)) {
          std::fprintf(stderr, "write of %zu at %llu answered %zd, not %zu: %s\n", length,
                       static_cast<unsigned long long>(offset), put, inside, std::strerror(errno));
          failed = true;
        }
        if (inside > 0 &&
            ::pwrite(plain, a.data(), inside, static_cast<off_t>(offset)) != static_cast<ssize_t>(inside)) {
          failed = true;
        }
      } else {
        const ssize_t got = ::pread(view, a.data(), length, static_cast<off_t>(offset));
        if (got != static_cast<ssize_t>(inside) ||
            (inside > 0 &&
             ::pread(plain, b.data(), inside, static_cast<off_t>(offset)) != static_cast<ssize_t>(inside)) ||
            std::memcmp(a.data(), b.data(), inside) != 0) {
          std::fprintf(stderr, "read of %zu at %llu differs from the model\n", length,
                       static_cast<unsigned long long>(offset));
          failed = true;
        }
      }
    }
  };
  std::vector<std::thread> all;
  for (int t = 0; t < threads; ++t) {
    all.emplace_back(work, t);
  }
  for (auto& w : all) {
    w.join();
  }
  if (::fsync(view) != 0) {
    std::perror("fsync of VIEW");
    return 1;
  }
  return failed ? 1 : 0;
}

int writer(char** argv) {
  const int view = open_or_die(argv[0], O_RDWR);
  std::FILE* log = std::fopen(argv[1], "w");
  rng r{std::strtoull(argv[2], nullptr, 10)};
  const uint64_t size = size_of(view);
  std::vector<uint8_t> data;
  for (;;) {
    const std::size_t length = 1 + r.below(3u << 20);
    const uint64_t offset = r.below(size - length);
    const uint64_t seed = r.next();
    std::fprintf(log, "%llu %zu %llu\n", static_cast<unsigned long long>(offset), length,
                 static_cast<unsigned long long>(seed));
    std::fflush(log);
    data.resize(length);
    fill(data, seed);
    if (::pwrite(view, data.data(), length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) {
      return 0;
    }
  }
}

int torn(char** argv) {
  const int before = open_or_die(argv[0], O_RDONLY);
  const int after = open_or_die(argv[1], O_RDONLY);
  std::FILE* log = std::fopen(argv[2], "r");
  const std::size_t sector = std::strtoul(argv[3], nullptr, 10);
  const uint64_t size = size_of(before);
  std::vector<uint8_t> old_model(size), after_bytes(size), data;
  if (!full_read(before, old_model.data(), size, 0) || !full_read(after, after_bytes.data(), size, 0)) {
    std::fprintf(stderr, "cannot read BEFORE or AFTER\n");
    return 3;
  }
  struct write {
    unsigned long long offset, seed;
    std::size_t length;
  };
  std::vector<write> writes;
  write w{};
  while (std::fscanf(log, "%llu %zu %llu", &w.offset, &w.length, &w.seed) == 3) {
    writes.push_back(w);
  }
  if (writes.size() < 2) {
    std::fprintf(stderr, "the writer was killed before its second write: kill it later\n");
    return 3;
  }
  auto apply = [&](std::vector<uint8_t>& image, const write& x) {
    data.resize(x.length);
    fill(data, x.seed);
    std::memcpy(image.data() + x.offset, data.data(), x.length);
  };
  for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
    apply(old_model, writes[i]);
  }
  std::vector<uint8_t> new_model = old_model;
  apply(new_model, writes.back());
  uint64_t changed = 0;
  for (uint64_t s = 0; s < size / sector; ++s) {
    const uint8_t* got = after_bytes.data() + s * sector;
    const bool is_old = std::memcmp(got, old_model.data() + s * sector, sector) == 0;
    const bool is_new = std::memcmp(got, new_model.data() + s * sector, sector) == 0;
    if (!is_old && !is_new) {
      std::fprintf(stderr, "sector %llu is neither as before the last write nor as after it (%zu writes)\n",
                   static_cast<unsigned long long>(s), writes.size());
      return 1;
    }
    changed += (!is_old && is_new) ? 1 : 0;
  }
  std::printf("%zu writes; of the last one's sectors %llu landed\n", writes.size(),
              static_cast<unsigned long long>(changed));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "model" && argc == 7) {
    return model(argv + 2);
  }
  if (mode == "writer" && argc == 5) {
    return writer(argv + 2);
  }
  if (mode == "torn" && argc == 6) {
    return torn(argv + 2);
  }
  std::fprintf(stderr, "usage: see the comment at the top of disk_view_check.cpp\n");
  return 2;
}
