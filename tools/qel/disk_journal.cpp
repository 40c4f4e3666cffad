#include "disk_journal.h"
#include "os_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "assurance/hmac_sha256.h"
#include "assurance/sha256.h"
#include "failure.h"
#include "file_io.h"

namespace qel::cli {
namespace {

// Layout, little-endian. The binding block at offset 0:
//   0 "QELDJNL" NUL, 8 version, 12 flags (1 encrypt, 2 multipass), 16 algorithm id,
//   20 sector size, 24 first sector, 28 sectors per record, 32 image size,
//   40 image file id, 48 start sector, 56 key check (32), 88 SHA-256 of bytes 0-87.
// Record slot s at 4096 + s * stride: a 64-byte header
//   0 "QELDREC" NUL, 8 sequence, 16 start sector, 24 sectors, 28 zero,
//   32 SHA-256 of header bytes 0-31 and the data,
// and the data at slot + 4096.
constexpr char binding_magic[8] = {'Q', 'E', 'L', 'D', 'J', 'N', 'L', 0};
constexpr char record_magic[8] = {'Q', 'E', 'L', 'D', 'R', 'E', 'C', 0};
constexpr uint32_t version = 1;
constexpr std::size_t binding_bytes = 120;
constexpr std::size_t record_header_bytes = 64;
constexpr uint64_t block = 4096;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
uint32_t get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    v = (v << 8) | p[i];
  }
  return v;
}
uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = (v << 8) | p[i];
  }
  return v;
}

void encode(const journal_binding& b, uint8_t* out) {
  std::memset(out, 0, binding_bytes);
  std::memcpy(out, binding_magic, 8);
  put32(out + 8, version);
  put32(out + 12, (b.encrypt ? 1u : 0u) | (b.multipass ? 2u : 0u));
  put32(out + 16, b.alg_id);
  put32(out + 20, b.sector_size);
  put32(out + 24, b.first_sector);
  put32(out + 28, b.chunk_sectors);
  put64(out + 32, b.image_size);
  put64(out + 40, b.image_file_id);
  put64(out + 48, b.start_sector);
  std::memcpy(out + 56, b.key_check, 32);
  sha256_digest(out, 88, out + 88);
}

void record_checksum(const uint8_t* header, const uint8_t* data, std::size_t n, uint8_t* out) {
  qel::sha256 h;
  h.init();
  h.update(header, 32);
  h.update(data, n);
  h.final(out);
}

bool sync_data(int fd) {
  while (os::fdatasync(fd) != 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::string direction(bool encrypt) { return encrypt ? "encryption" : "decryption"; }

// One run per journal at a time: a second qel on the same image is refused. The
// lock goes with the process, however it ends.
void lock_journal(int fd, const std::string& path) {
  while (os::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno == EWOULDBLOCK) {
      fail("the journal " + path + " is in use: another qel is transforming this image");
    }
    fail_errno("cannot lock the journal", path);
  }
}

}  // namespace

void journal_key_check(const uint8_t* key, std::size_t n, uint8_t out[32]) {
  static constexpr char label[] = "qel disk in-place journal: key check";
  qel::hmac_sha256 hmac;
  hmac.init(key, n);
  hmac.update(reinterpret_cast<const uint8_t*>(label), sizeof label - 1);
  hmac.final(out, 32);
}

std::string binding_difference(const journal_binding& j, const journal_binding& r) {
  auto differs = [](const std::string& what, const std::string& journal, const std::string& run) {
    return what + ": the journal's is " + journal + ", this run's " + run;
  };
  if (j.encrypt != r.encrypt) {
    return differs("direction", direction(j.encrypt), direction(r.encrypt));
  }
  if (j.alg_id != r.alg_id) {
    return differs("algorithm id", std::to_string(j.alg_id), std::to_string(r.alg_id));
  }
  if (j.multipass != r.multipass) {
    return std::string("the journal's run ") + (j.multipass ? "used" : "did not use") + " --multipass";
  }
  if (j.sector_size != r.sector_size) {
    return differs("sector size", std::to_string(j.sector_size), std::to_string(r.sector_size));
  }
  if (j.first_sector != r.first_sector) {
    return differs("first sector", std::to_string(j.first_sector), std::to_string(r.first_sector));
  }
  if (j.image_size != r.image_size) {
    return differs("image size", std::to_string(j.image_size), std::to_string(r.image_size));
  }
  if (j.image_file_id != r.image_file_id) {
    return "it was written for another image file (inode " + std::to_string(j.image_file_id) + ", this one " +
           std::to_string(r.image_file_id) + ")";
  }
  if (std::memcmp(j.key_check, r.key_check, 32) != 0) {
    return "it was written with another key";
  }
  return {};
}

disk_journal::disk_journal(std::string path, int fd, const journal_binding& binding)
    : path_(std::move(path)), fd_(fd), binding_(binding) {}

disk_journal::~disk_journal() {
  if (fd_ >= 0) {
    os::close(fd_);
  }
}

uint64_t disk_journal::slot_offset(uint64_t slot) const {
  const uint64_t data = uint64_t{binding_.chunk_sectors} * binding_.sector_size;
  const uint64_t stride = block + (data + block - 1) / block * block;
  return block + slot * stride;
}

std::unique_ptr<disk_journal> disk_journal::create(const std::string& path, const journal_binding& binding) {
  // Made under a second name and renamed once its binding block is durable, so the
  // journal's name never shows a half-written file. A left-over from a run that
  // ended here holds no progress (the image was not touched yet) and is replaced.
  const std::string fresh = path + ".new";
  const int fd = os::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    fail_errno("cannot create the journal", fresh);
  }
  std::unique_ptr<disk_journal> j(new disk_journal(path, fd, binding));
  lock_journal(fd, fresh);
  struct stat status {};
  uint8_t raw[binding_bytes];
  encode(binding, raw);
  if (os::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || !write_all_at(fd, 0, raw, sizeof raw) ||
      !sync_data(fd)) {
    const int saved = errno;
    os::unlink(fresh.c_str());
    errno = saved;
    fail_errno("cannot write the journal", fresh);
  }
  if (os::rename(fresh.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    os::unlink(fresh.c_str());
    errno = saved;
    fail_errno("cannot create the journal", path);
  }
  // The journal's name must be durable before the image changes.
  sync_folder_of(path);
  return j;
}

std::unique_ptr<disk_journal> disk_journal::open_existing(const std::string& path) {
  const int fd = os::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return nullptr;
    }
    fail_errno("cannot open the journal", path);
  }
  struct closer {
    int fd;
    ~closer() {
      if (fd >= 0) {
        os::close(fd);
      }
    }
  } guard{fd};
  struct stat status {};
  if (os::fstat(fd, &status) != 0) {
    fail_errno("cannot examine the journal", path);
  }
  if (!S_ISREG(status.st_mode)) {
    fail("the journal " + path + " is not a regular file");
  }
  os::clear_nonblocking(fd);
  lock_journal(fd, path);
  uint8_t raw[binding_bytes];
  if (!read_exact_at(fd, 0, raw, sizeof raw) || std::memcmp(raw, binding_magic, 8) != 0) {
    fail(path + " is no qel disk journal (remove it, or name another place with --journal)");
  }
  if (get32(raw + 8) != version) {
    fail("the journal " + path + " has format version " + std::to_string(get32(raw + 8)) +
         ", which this qel does not know");
  }
  uint8_t sum[32];
  sha256_digest(raw, 88, sum);
  if (std::memcmp(sum, raw + 88, 32) != 0) {
    fail("the journal " + path + " is damaged (its binding block fails its checksum)");
  }
  journal_binding b;
  const uint32_t flags = get32(raw + 12);
  b.encrypt = (flags & 1) != 0;
  b.multipass = (flags & 2) != 0;
  b.alg_id = get32(raw + 16);
  b.sector_size = get32(raw + 20);
  b.first_sector = get32(raw + 24);
  b.chunk_sectors = get32(raw + 28);
  b.image_size = get64(raw + 32);
  b.image_file_id = get64(raw + 40);
  b.start_sector = get64(raw + 48);
  std::memcpy(b.key_check, raw + 56, 32);
  if (b.sector_size == 0 || b.chunk_sectors == 0 || uint64_t{b.chunk_sectors} * b.sector_size > (1u << 30)) {
    fail("the journal " + path + " is damaged (impossible sizes)");
  }
  guard.fd = -1;
  return std::unique_ptr<disk_journal>(new disk_journal(path, fd, b));
}

std::optional<journal_record> disk_journal::newest(uint8_t* data) const {
  struct candidate {
    journal_record r;
    uint8_t header[record_header_bytes];
    bool present = false;
  } slots[2];
  for (uint64_t s = 0; s < 2; ++s) {
    candidate& c = slots[s];
    if (!read_exact_at(fd_, slot_offset(s), c.header, record_header_bytes)) {
      if (errno == EIO) {
        continue;  // the journal ends before this slot: never written
      }
      fail_errno("cannot read the journal", path_);
    }
    c.r.sequence = get64(c.header + 8);
    c.r.start_sector = get64(c.header + 16);
    c.r.sectors = get32(c.header + 24);
    c.present = std::memcmp(c.header, record_magic, 8) == 0 && c.r.sequence % 2 == s && c.r.sectors != 0 &&
                c.r.sectors <= binding_.chunk_sectors;
  }
  // The newer record first; it is incomplete when the run ended while writing it.
  int order[2] = {0, 1};
  if (slots[1].present && (!slots[0].present || slots[1].r.sequence > slots[0].r.sequence)) {
    order[0] = 1;
    order[1] = 0;
  }
  for (int s : order) {
    const candidate& c = slots[s];
    if (!c.present) {
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(c.r.sectors) * binding_.sector_size;
    if (!read_exact_at(fd_, slot_offset(static_cast<uint64_t>(s)) + block, data, n)) {
      if (errno == EIO) {
        continue;
      }
      fail_errno("cannot read the journal", path_);
    }
    uint8_t sum[32];
    record_checksum(c.header, data, n, sum);
    if (std::memcmp(sum, c.header + 32, 32) == 0) {
      return c.r;
    }
  }
  return std::nullopt;
}

void disk_journal::write(const journal_record& r, const uint8_t* data, std::size_t n) {
  uint8_t header[record_header_bytes] = {};
  std::memcpy(header, record_magic, 8);
  put64(header + 8, r.sequence);
  put64(header + 16, r.start_sector);
  put32(header + 24, r.sectors);
  record_checksum(header, data, n, header + 32);
  const uint64_t at = slot_offset(r.sequence % 2);
  if (!write_all_at(fd_, at + block, data, n) || !write_all_at(fd_, at, header, sizeof header) ||
      !sync_data(fd_)) {
    fail_errno("cannot write the journal", path_);
  }
}

void disk_journal::remove() {
  os::close(fd_);
  fd_ = -1;
  if (os::unlink(path_.c_str()) != 0) {
    fail_errno("cannot remove the journal", path_);
  }
  sync_folder_of(path_);
}

void sync_folder_of(const std::string& path) {
  const std::string folder = os::folder_of(path);
  const int dir = os::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    fail_errno("cannot open the folder of", path);
  }
  const bool ok = os::fsync(dir) == 0;
  const int saved = errno;
  os::close(dir);
  if (!ok) {
    errno = saved;
    fail_errno("cannot flush the folder of", path);
  }
}

}  // namespace qel::cli
