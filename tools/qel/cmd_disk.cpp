// qel disk: disk images transformed sector by sector through the catalogue's
// operation tables, the catalogue itself, and the pre-boot module images.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.h"
#include "disk_algorithm.h"
#include "disk_journal.h"
#include "file_io.h"
#include "integrity_stamp.h"
#include "library_services.h"
#include "os_calls.h"
#include "progress.h"
#include "session.h"

namespace qel::cli {
namespace {

// Runs disk images through the sector functions of the library's catalogue, and can also list that
// catalogue or write out a boot module. A transform checks options, sizes and sector numbers and
// sets up the key before it touches a sector, then repeats three steps per chunk: read, transform
// on several threads, write. The result goes to an output file committed at the end, or back to
// the same offset of the image. For in-place work the count of finished sectors is the state that
// matters, since a later run can resume from it.
constexpr std::size_t chunk_bytes = 8u << 20;

int info(const session& s) {
  auto catalogue = s.need<QELi_crypto_disk_algs>();
  std::printf("%-5s %-14s %-4s %-10s %-5s %-7s %-8s %-11s %s\n", "index", "name", "id", "key bytes", "block",
              "context", "aux", "boot module", "sector units");
  uint32_t index = 0;
  for (const disk_algorithm& a : disk_catalogue(s)) {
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
  const disk_algorithm a = find_disk_algorithm(s, o.algorithm);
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
void transform_chunk(const disk_algorithm& a, bool encrypt, const uint8_t* context, uint32_t first_sector,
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
    // The table functions may keep round keys (for AES-256 the first two are the
    // key) in their stack frames: overwrite them before this thread goes on.
    scrub_stack();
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
  bool block_device = false;
  uint64_t file_id = 0;  ///< inode number (file index on Windows) of a regular file
  ~image_file() {
    if (fd >= 0) {
      os::close(fd);
    }
  }
};

void open_image(const std::string& path, bool writable, image_file& image) {
  // O_NONBLOCK: a FIFO given as IMAGE is refused at once instead of blocking open().
  image.fd = open_checked(path, writable ? O_RDWR : O_RDONLY, true);
  struct stat status {};
  if (os::fstat(image.fd, &status) != 0) {
    fail_errno("cannot examine", path);
  }
  image.block_device = S_ISBLK(status.st_mode);
  image.file_id = image.block_device ? 0 : os::file_id(image.fd, status);
  const off_t end = os::lseek(image.fd, 0, SEEK_END);
  if (end < 0) {
    fail_errno("cannot examine", path);
  }
  image.size = static_cast<uint64_t>(end);
  lock_image(image.fd, path, writable);
}

bool sync_image(int fd) {
  while (os::fdatasync(fd) != 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// What one run needs besides the image: the algorithm, its key context and the
// worker count.
struct run_setup {
  const disk_algorithm& a;
  bool encrypt;
  const disk_options& o;
  const uint8_t* context;
  unsigned threads;
  bool show;
};

// In place, journaled (disk_journal.h gives the order of writes and why it holds).
void transform_in_place(const run_setup& r, image_file& image, const secret_bytes& key) {
  const disk_options& o = r.o;
  const uint64_t sectors = image.size / o.sector_size;
  if (image.block_device && o.journal.empty()) {
    fail_usage(o.image +
               " is a block device: name a place for the journal on another device with --journal FILE");
  }
  const std::string journal_path = o.journal.empty() ? o.image + ".qel-journal" : o.journal;
  {
    if (os::equivalent(o.image, journal_path)) {
      fail_usage("the journal cannot be IMAGE itself");
    }
  }
  journal_binding want;
  want.encrypt = r.encrypt;
  want.multipass = o.multipass;
  want.alg_id = r.a.info.alg_id;
  want.sector_size = o.sector_size;
  want.first_sector = o.first_sector;
  want.chunk_sectors = o.chunk_sectors != 0
                           ? o.chunk_sectors
                           : static_cast<uint32_t>(std::max<std::size_t>(1, chunk_bytes / o.sector_size));
  if (uint64_t{want.chunk_sectors} * o.sector_size > (uint64_t{256} << 20)) {
    fail_usage("--chunk-sectors " + std::to_string(want.chunk_sectors) + " of " +
               std::to_string(o.sector_size) + " bytes exceeds 256 MiB per step");
  }
  want.image_size = image.size;
  want.image_file_id = image.file_id;
  want.start_sector = o.resume;
  journal_key_check(key.data(), key.size(), want.key_check);

  const std::string done_word = r.encrypt ? "encrypted" : "decrypted";
  const std::string to_finish =
      "the journal " + journal_path + " holds the progress: run the same command again to finish";
  std::unique_ptr<disk_journal> journal = disk_journal::open_existing(journal_path);
  std::unique_ptr<secret_bytes> chunk;
  uint64_t next = o.resume, sequence = 1;
  auto chunk_buffer = [&](uint32_t per_chunk) {
    // Holds plaintext on one side of every chunk: wiped however the run ends.
    chunk = std::make_unique<secret_bytes>(std::vector<uint8_t>(std::size_t{per_chunk} * o.sector_size));
    return chunk->bytes().data();
  };
  uint8_t* buffer = nullptr;
  if (journal) {
    if (o.resume != 0) {
      fail_usage("the journal " + journal_path +
                 " records where the interrupted run stopped: rerun the same command without --resume");
    }
    const std::string difference = binding_difference(journal->binding(), want);
    if (!difference.empty()) {
      fail("the journal " + journal_path + " belongs to another in-place run (" + difference +
           "): finish that run with its own command, or remove the journal if " + o.image +
           " was restored otherwise");
    }
    buffer = chunk_buffer(journal->binding().chunk_sectors);
    next = journal->binding().start_sector;
    if (const auto record = journal->newest(buffer)) {
      const uint64_t start = record->start_sector;
      if (start < journal->binding().start_sector || start + record->sectors > sectors) {
        fail("the journal " + journal_path + " is damaged (its record lies outside " + o.image + ")");
      }
      // The record's chunk may be old, new, or a mix of both at any byte: check that
      // the image holds nothing else there, then write the new contents.
      const std::size_t bytes = std::size_t{record->sectors} * o.sector_size;
      secret_bytes plain{std::vector<uint8_t>(bytes)};
      secret_bytes found{std::vector<uint8_t>(bytes)};
      std::memcpy(plain.bytes().data(), buffer, bytes);
      transform_chunk(r.a, false, r.context, o.first_sector + static_cast<uint32_t>(start), o.sector_size,
                      record->sectors, plain.bytes().data(), o.multipass, r.threads);
      if (!read_exact_at(image.fd, start * o.sector_size, found.bytes().data(), bytes)) {
        fail_errno("cannot read", o.image);
      }
      for (std::size_t i = 0; i < bytes; ++i) {
        if (found.data()[i] != buffer[i] && found.data()[i] != plain.data()[i]) {
          fail(o.image + " does not match its journal " + journal_path + ": sector " +
               std::to_string(start + i / o.sector_size) +
               " holds neither its old nor its new contents (was the image changed or replaced?); nothing "
               "was written");
        }
      }
      const uint8_t* const contents = r.encrypt ? buffer : plain.data();
      if (!write_all_at(image.fd, start * o.sector_size, contents, bytes) || !sync_image(image.fd)) {
        fail_errno("cannot write", o.image + " (" + to_finish + ")");
      }
      next = start + record->sectors;
      sequence = record->sequence + 1;
    }
    std::fprintf(stderr, "qel: continuing the interrupted in-place %s of %s at sector %llu (journal %s)\n",
                 r.encrypt ? "encryption" : "decryption", o.image.c_str(),
                 static_cast<unsigned long long>(next), journal_path.c_str());
  } else {
    if (o.resume > sectors) {
      fail_usage("--resume " + std::to_string(o.resume) + " lies beyond the " + std::to_string(sectors) +
                 " sectors of " + o.image);
    }
    journal = disk_journal::create(journal_path, want);
    buffer = chunk_buffer(want.chunk_sectors);
    std::fprintf(stderr,
                 "qel: transforming %s in place; the journal %s records the progress: if the run is "
                 "interrupted, run the same command again to finish\n",
                 o.image.c_str(), journal_path.c_str());
  }
  const uint32_t per_chunk = journal->binding().chunk_sectors;
  defer_interrupts(true);
  progress_bar bar(r.show, (sectors - next) * o.sector_size);
  const uint64_t begin = next;
  while (next < sectors) {
    if (interrupt_signal() != 0) {
      bar.abandon();
      std::fprintf(stderr, "qel: interrupted: sectors before %llu of %s are %s; %s\n",
                   static_cast<unsigned long long>(next), o.image.c_str(), done_word.c_str(),
                   to_finish.c_str());
      end_by_signal(interrupt_signal());
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, sectors - next));
    const std::size_t bytes = std::size_t{count} * o.sector_size;
    const uint64_t offset = next * o.sector_size;
    if (!read_exact_at(image.fd, offset, buffer, bytes)) {
      fail_errno("cannot read", o.image + " (" + to_finish + ")");
    }
    const uint32_t number = o.first_sector + static_cast<uint32_t>(next);
    // The journal takes the ciphertext side: the new contents when encrypting, the
    // old when decrypting.
    if (r.encrypt) {
      transform_chunk(r.a, true, r.context, number, o.sector_size, count, buffer, o.multipass, r.threads);
      journal->write({sequence, next, count}, buffer, bytes);
    } else {
      journal->write({sequence, next, count}, buffer, bytes);
      transform_chunk(r.a, false, r.context, number, o.sector_size, count, buffer, o.multipass, r.threads);
    }
    if (!write_all_at(image.fd, offset, buffer, bytes) || !sync_image(image.fd)) {
      fail_errno("cannot write", o.image + " (" + to_finish + ")");
    }
    ++sequence;
    next += count;
    bar.update((next - begin) * o.sector_size);
  }
  journal->remove();
  defer_interrupts(false);
  bar.finish();
}

int transform(const session& s, const disk_options& o) {
  const bool encrypt = o.action == "encrypt";
  if (o.in_place && !o.output.empty()) {
    fail_usage("--in-place transforms IMAGE itself and takes no OUT");
  }
  if (!o.in_place && o.output.empty()) {
    fail_usage("give OUT, or --in-place to transform IMAGE itself");
  }
  if (!o.in_place && (o.resume != 0 || !o.journal.empty() || o.chunk_sectors != 0)) {
    fail_usage("--resume, --journal and --chunk-sectors belong to --in-place runs");
  }
  const disk_algorithm a = find_disk_algorithm(s, o.algorithm);
  refuse_clear_tail(a, o);
  // However the run ends, the stack below this frame, where the key setup and the
  // table functions ran, is overwritten.
  struct scrub_at_end {
    ~scrub_at_end() { scrub_stack(); }
  } scrub;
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
    if (os::equivalent(o.image, o.output)) {
      fail_usage("OUT is IMAGE: use --in-place to transform it in place");
    }
    out = std::make_unique<output_file>(o.output, !encrypt);
  }

  const disk_key_context context(a, key);

  const unsigned threads =
      o.threads != 0 ? o.threads : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  const bool show = o.progress || (!o.quiet && os::isatty(STDERR_FILENO) == 1);
  const run_setup setup{a, encrypt, o, context.data(), threads, show};
  if (o.in_place) {
    transform_in_place(setup, image, key);
    return exit_ok;
  }
  const uint32_t per_chunk = static_cast<uint32_t>(std::max<std::size_t>(1, chunk_bytes / o.sector_size));
  // Holds plaintext on one side of every chunk: wiped however the run ends.
  secret_bytes chunk{std::vector<uint8_t>(static_cast<std::size_t>(per_chunk) * o.sector_size)};
  uint8_t* const buffer = chunk.bytes().data();
  progress_bar bar(show, sectors * o.sector_size);
  for (uint64_t done = 0; done < sectors;) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(per_chunk, sectors - done));
    const std::size_t bytes = static_cast<std::size_t>(count) * o.sector_size;
    if (!read_exact_at(image.fd, done * o.sector_size, buffer, bytes)) {
      fail_errno("cannot read", o.image);
    }
    transform_chunk(a, encrypt, context.data(), o.first_sector + static_cast<uint32_t>(done), o.sector_size,
                    count, buffer, o.multipass, threads);
    out->write(buffer, bytes);
    done += count;
    bar.update(done * o.sector_size);
  }
  out->commit();
  bar.finish();
  return exit_ok;
}

int run_disk(const common_options& common, const disk_options& options) {
  session s(common.library);
  if (options.action == "info") {
    return info(s);
  }
  if (options.action == "boot-module") {
    return boot_module(s, options);
  }
  // Any action other than the two above arrives here.
  return transform(s, options);
}

const std::vector<std::string> disk_algorithms = {"AES-256-CBC", "RC5-12", "RC5-18", "ZVAES-256-CBC"};

#ifndef QEL_HAVE_FUSE
#if defined(_WIN32)
constexpr char mount_missing[] = "not available on Windows (a mounted view needs FUSE, which Windows lacks)";
#else
constexpr char mount_missing[] = "not available: this qel was built without libfuse 3";
#endif
#endif

/// qel disk encrypt | decrypt | mount | unmount | info | boot-module (mount and unmount
/// where qel is built with FUSE; cmd_disk_mount.cpp carries them out).
class disk_command final : public Command {
 public:
  disk_command() : Command("disk", "disk images sector by sector, the algorithm catalogue") {}

  void declare(CLI::App& app) override {
    disk_options& o = options_;
    app.require_subcommand(1);
    auto* disk_encrypt = app.add_subcommand("encrypt", "encrypt a disk image");
    auto* disk_decrypt = app.add_subcommand("decrypt", "decrypt a disk image");
    std::vector<CLI::App*> sector_commands = {disk_encrypt, disk_decrypt};
#ifdef QEL_HAVE_FUSE
    mount_ = app.add_subcommand(
        "mount", "show IMAGE decrypted as DIR/disk (FUSE; unmount with qel disk unmount or fusermount3 -u)");
    unmount_ = app.add_subcommand("unmount", "unmount a qel disk mount and wait for its image");
    sector_commands.push_back(mount_);
#else
    // Named all the same, so that asking for them says why they are missing.
    for (const char* name : {"mount", "unmount"}) {
      app.add_subcommand(name, mount_missing)->allow_extras()->fallthrough(false)->group("");
    }
#endif
    for (auto* command : sector_commands) {
      command->add_option("--alg", o.algorithm, "sector cipher")
          ->required()
          ->check(CLI::IsMember(disk_algorithms));
      command->add_option("--key-file", o.key_file, "file holding the key")->required();
      command->add_option("--sector-size", o.sector_size, "bytes per sector")
          ->capture_default_str()
          ->check(CLI::Range(1u, 1u << 20));
      command->add_option("--first-sector", o.first_sector, "number of the image's first sector (its IV)")
          ->capture_default_str();
      command->add_flag("--multipass", o.multipass, "transform each sector with the multi-pass construction");
      if (command != disk_encrypt && command != disk_decrypt) {
        continue;
      }
      command->add_flag("--in-place", o.in_place,
                        "transform IMAGE itself, journaled: after an interruption or a crash, rerun the same "
                        "command to finish");
      command->add_option("--journal", o.journal,
                          "with --in-place: the journal file (default: IMAGE.qel-journal; required for a "
                          "block device)");
      command
          ->add_option("--chunk-sectors", o.chunk_sectors,
                       "with --in-place: sectors rewritten per journaled step (default: 8 MiB worth)")
          ->check(CLI::Range(1u, 1u << 21));
      command->add_option(
          "--resume", o.resume,
          "with --in-place and no journal: start at this sector (runs of older qel versions)");
      command->add_flag("-q,--quiet", o.quiet, "no progress bar");
      command->add_flag("--progress", o.progress, "a progress bar even when standard error is no terminal");
      command->add_option("--threads", o.threads, "worker threads (default: one per processor, at most 8)")
          ->check(CLI::Range(1u, 32u));
      command->add_option("IMAGE", o.image, "the disk image")->required();
      command->add_option("OUT", o.output, "the transformed image (written whole, then renamed into place)");
    }
#ifdef QEL_HAVE_FUSE
    mount_->add_flag("-f,--foreground", mount_options_.foreground,
                     "serve in the foreground (default: in the background)");
    mount_->add_flag("--read-only", mount_options_.read_only, "refuse writes; the image is opened read-only");
    mount_
        ->add_option("--threads", o.threads,
                     "requests served at once (default: one per processor, at least 2, at most 16)")
        ->check(CLI::Range(1u, 64u));
    mount_->add_option("IMAGE", o.image, "the encrypted disk image")->required();
    mount_->add_option("DIR", mount_options_.mount_point, "an empty directory to mount on")->required();
    unmount_->add_option("DIR", mount_options_.mount_point, "the mount point")->required();
#endif
    app.add_subcommand("info", "list the disk algorithms");
    auto* boot_module = app.add_subcommand("boot-module", "write an algorithm's pre-boot module, stamped");
    boot_module->add_option("--alg", o.algorithm, "sector cipher")
        ->required()
        ->check(CLI::IsMember(disk_algorithms));
    boot_module->add_option("OUT", o.output, "module file")->required();
    app_ = &app;
  }

  int go(const common_options& common) override {
#ifdef QEL_HAVE_FUSE
    if (*mount_) {
      return run_disk_mount(common, options_, mount_options_);
    }
    if (*unmount_) {
      return run_disk_unmount(mount_options_.mount_point);
    }
#endif
    options_.action = app_->get_subcommands().front()->get_name();
#ifndef QEL_HAVE_FUSE
    if (options_.action == "mount" || options_.action == "unmount") {
      fail("disk " + options_.action + ": " + mount_missing);
    }
#endif
    return run_disk(common, options_);
  }

 private:
  disk_options options_;
  const CLI::App* app_ = nullptr;
#ifdef QEL_HAVE_FUSE
  disk_mount_options mount_options_;
  CLI::App* mount_ = nullptr;
  CLI::App* unmount_ = nullptr;
#endif
};

}  // namespace

QEL_REGISTER_COMMAND(70, disk_command)

}  // namespace qel::cli
