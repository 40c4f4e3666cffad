// qel disk: disk images transformed sector by sector through the catalogue's
// operation tables, the catalogue itself, and the pre-boot module images.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "commands.h"
#include "disk_algorithm.h"
#include "file_io.h"
#include "integrity_stamp.h"
#include "library_services.h"
#include "progress.h"
#include "session.h"

namespace qel::cli {
namespace {

constexpr std::size_t chunk_bytes = 8u << 20;

using algorithm = disk_algorithm;

int info(const session& s) {
  auto catalogue = s.need<QELi_crypto_disk_algs>();
  std::printf("%-5s %-14s %-4s %-10s %-5s %-7s %-8s %-11s %s\n", "index", "name", "id", "key bytes", "block",
              "context", "aux", "boot module", "sector units");
  uint32_t index = 0;
  for (const algorithm& a : disk_catalogue(s)) {
    const std::string key =
        a.info.min_key_bytes == a.info.max_key_bytes
            ? std::to_string(a.info.min_key_bytes)
            : std::to_string(a.info.min_key_bytes) + "-" + std::to_string(a.info.max_key_bytes);
    const uint32_t boot = catalogue->get_boot_module(static_cast<disk_alg_id>(a.info.alg_id), nullptr, 0);
    std::printf("%-5u %-14s %-4u %-10s %-5u %-7u %-8u %-11u %s\n", index++, a.name.c_str(), a.info.alg_id,
                key.c_str(), a.info.block_bytes, a.info.key_context_bytes, a.info.aux_value, boot,
                unit_rule(a).c_str());
  }
  return exit_ok;
}

int boot_module(const session& s, const disk_options& o) {
  const algorithm a = find_disk_algorithm(s, o.algorithm);
  auto catalogue = s.need<QELi_crypto_disk_algs>();
  const auto id = static_cast<disk_alg_id>(a.info.alg_id);
  const uint32_t size = catalogue->get_boot_module(id, nullptr, 0);
  if (size == 0) {
    fail("the library has no pre-boot module for " + o.algorithm);
  }
  std::vector<uint8_t> image(size);
  catalogue->get_boot_module(id, image.data(), size);
  const std::vector<uint8_t> trailer = make_trailer(image, 32, o.output);
  output_file out(o.output);
  out.write(image);
  out.write(trailer);
  out.commit();
  return exit_ok;
}

// The sectors of one chunk, split between threads; every thread reads the one
// key context, which the table functions never write.
void transform_chunk(const algorithm& a, bool encrypt, const uint8_t* context, uint32_t first_sector,
                     uint32_t sector_size, uint32_t sectors, uint8_t* data, bool multipass,
                     unsigned threads) {
  auto run = [&](uint32_t begin, uint32_t end) {
    uint8_t* p = data + static_cast<std::size_t>(begin) * sector_size;
    if (multipass) {
      for (uint32_t k = begin; k < end; ++k, p += sector_size) {
        a.ops.crypt_sector_multipass_ex(encrypt, context, first_sector + k, sector_size, p, 0);
      }
    } else if (end > begin) {
      a.ops.crypt_sectors_ex(encrypt, context, first_sector + begin, sector_size, end - begin, p, p, 0);
    }
  };
  const unsigned n = std::max(1u, std::min<unsigned>(threads, sectors));
  if (n == 1) {
    run(0, sectors);
    return;
  }
  std::vector<std::thread> workers;
  const uint32_t per = sectors / n, extra = sectors % n;
  uint32_t begin = 0;
  for (unsigned t = 0; t < n; ++t) {
    const uint32_t end = begin + per + (t < extra ? 1 : 0);
    if (t + 1 == n) {
      run(begin, end);
    } else {
      workers.emplace_back(run, begin, end);
    }
    begin = end;
  }
  for (auto& w : workers) {
    w.join();
  }
}

struct image_file {
  int fd = -1;
  uint64_t size = 0;
  ~image_file() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
};

void open_image(const std::string& path, bool writable, image_file& image) {
  image.fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (image.fd < 0) {
    fail_errno("cannot open", path);
  }
  struct stat status {};
  if (::fstat(image.fd, &status) != 0) {
    fail_errno("cannot examine", path);
  }
  if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
    fail(path + " is neither a regular file nor a block device");
  }
  const off_t end = ::lseek(image.fd, 0, SEEK_END);
  if (end < 0) {
    fail_errno("cannot examine", path);
  }
  image.size = static_cast<uint64_t>(end);
  lock_image(image.fd, path, writable);
}

int transform(const session& s, const disk_options& o) {
  const bool encrypt = o.action == "encrypt";
  if (o.in_place && !o.output.empty()) {
    fail_usage("--in-place transforms IMAGE itself and takes no OUT");
  }
  if (!o.in_place && o.output.empty()) {
    fail_usage("give OUT, or --in-place to transform IMAGE itself");
  }
  if (o.resume != 0 && !o.in_place) {
    fail_usage("--resume continues an interrupted --in-place run");
  }
  const algorithm a = find_disk_algorithm(s, o.algorithm);
  refuse_clear_tail(a, o);
  const secret_bytes key = read_key_file(o.key_file, a.info.min_key_bytes, a.info.max_key_bytes);

  image_file image;
  open_image(o.image, o.in_place, image);
  const uint64_t sectors = whole_sectors(o.image, image.size, o);
  if (o.resume > sectors) {
    fail_usage("--resume " + std::to_string(o.resume) + " lies beyond the " + std::to_string(sectors) +
               " sectors of " + o.image);
  }
  std::unique_ptr<output_file> out;
  if (!o.in_place) {
    std::error_code ec;
    if (std::filesystem::equivalent(o.image, o.output, ec)) {
      fail_usage("OUT is IMAGE: use --in-place to transform it in place");
    }
    out = std::make_unique<output_file>(o.output, !encrypt);
  }

  const disk_key_context context(a, key);

  const unsigned threads =
      o.threads != 0 ? o.threads : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  const uint32_t per_chunk = static_cast<uint32_t>(std::max<std::size_t>(1, chunk_bytes / o.sector_size));
  // Holds plaintext on one side of every chunk: wiped however the run ends.
  secret_bytes chunk{std::vector<uint8_t>(static_cast<std::size_t>(per_chunk) * o.sector_size)};
  uint8_t* const buffer = chunk.bytes().data();
  const bool show = o.progress || (!o.quiet && ::isatty(STDERR_FILENO) == 1);
  if (o.in_place) {
    std::fprintf(stderr, "qel: transforming %s in place: an interruption leaves it partly %s\n",
                 o.image.c_str(), encrypt ? "encrypted" : "decrypted");
    defer_interrupts(true);
  }
  progress_bar bar(show, (sectors - o.resume) * o.sector_size);

  // What an interrupted or failed in-place run leaves: sectors before `sector` are
  // transformed, the others are not.
  auto reached = [&](uint64_t sector) {
    const std::string state = encrypt ? "encrypted" : "decrypted";
    if (sector == 0) {
      return "no sector of " + o.image + " was changed";
    }
    return "sectors 0 to " + std::to_string(sector - 1) + " of " + o.image + " are " + state +
           ", the rest is not; continue with --in-place --resume " + std::to_string(sector);
  };
  for (uint64_t done = o.resume; done < sectors;) {
    if (o.in_place && interrupt_signal() != 0) {
      bar.abandon();
      std::fprintf(stderr, "qel: interrupted: %s\n", reached(done).c_str());
      end_by_signal(interrupt_signal());
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, sectors - done));
    const std::size_t bytes = static_cast<std::size_t>(count) * o.sector_size;
    const uint64_t offset = done * o.sector_size;
    if (!read_exact_at(image.fd, offset, buffer, bytes)) {
      fail_errno("cannot read", o.image + (o.in_place ? " (" + reached(done) + ")" : std::string()));
    }
    transform_chunk(a, encrypt, context.data(), o.first_sector + static_cast<uint32_t>(done), o.sector_size,
                    count, buffer, o.multipass, threads);
    if (o.in_place) {
      if (!write_all_at(image.fd, offset, buffer, bytes)) {
        fail_errno("cannot write", o.image + " (" + reached(done) + ")");
      }
    } else {
      out->write(buffer, bytes);
    }
    done += count;
    bar.update((done - o.resume) * o.sector_size);
  }
  if (o.in_place) {
    if (::fsync(image.fd) != 0) {
      fail_errno("cannot write", o.image);
    }
    defer_interrupts(false);
  } else {
    out->commit();
  }
  bar.finish();
  return exit_ok;
}

}  // namespace

int run_disk(const common_options& common, const disk_options& options) {
  session s(common.library);
  if (options.action == "info") {
    return info(s);
  }
  if (options.action == "boot-module") {
    return boot_module(s, options);
  }
  return transform(s, options);
}

}  // namespace qel::cli
