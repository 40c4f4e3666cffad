#include "disk_algorithm.h"
#include "os_calls.h"

#include <errno.h>

#include <cstdio>
#include <new>

#include "library_services.h"

namespace qel::cli {

std::vector<disk_algorithm> disk_catalogue(const session& s) {
  auto catalogue = s.need<QELi_crypto_disk_algs>();
  if (catalogue->init_algorithms() != 1) {
    fail("the disk engine failed to load (its known-answer test failed)");
  }
  std::vector<disk_algorithm> all;
  for (uint32_t i = 0;; ++i) {
    disk_algorithm a;
    if (catalogue->get_algorithm(i, &a.ops) != 1) {
      break;
    }
    a.ops.get_alg_info(&a.info);
    a.name = disk_algorithm_name(a.info);
    all.push_back(a);
  }
  return all;
}

disk_algorithm find_disk_algorithm(const session& s, const std::string& name) {
  for (const disk_algorithm& a : disk_catalogue(s)) {
    if (a.name == name) {
      return a;
    }
  }
  fail("the library's catalogue holds no " + name);
}

bool whole_blocks_only(const disk_algorithm& a) { return a.info.block_bytes == 8; }

std::string unit_rule(const disk_algorithm& a) {
  if (whole_blocks_only(a)) {
    return "sector size a multiple of 8 (multi-pass: any)";
  }
  return "any sector size (a partial block goes through the tail construction)";
}

void refuse_clear_tail(const disk_algorithm& a, const disk_options& o) {
  if (!o.multipass && whole_blocks_only(a) && o.sector_size % a.info.block_bytes != 0) {
    fail_usage(a.name + " transforms whole 8-byte blocks only: a sector size of " +
               std::to_string(o.sector_size) + " would leave the last " + std::to_string(o.sector_size % 8) +
               " bytes of every sector in the clear (use a multiple of 8, or --multipass)");
  }
}

uint64_t whole_sectors(const std::string& path, uint64_t size, const disk_options& o) {
  if (size % o.sector_size != 0) {
    fail(path + " is " + std::to_string(size) + " bytes, not a whole number of " +
         std::to_string(o.sector_size) + "-byte sectors");
  }
  const uint64_t sectors = size / o.sector_size;
  if (uint64_t{o.first_sector} + sectors > (uint64_t{1} << 32)) {
    fail(path + " has " + std::to_string(sectors) + " sectors: numbered from " +
         std::to_string(o.first_sector) + " they pass 4294967295, the last 32-bit sector number");
  }
  return sectors;
}

void lock_image(int fd, const std::string& path, bool exclusive) {
  while (os::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno == EINTR) {
      continue;
    }
    if (errno == EWOULDBLOCK) {
      fail(path + " is in use by another qel (mounted, or being transformed)");
    }
    fail_errno("cannot lock", path);
  }
}

locked_memory::locked_memory(std::size_t bytes) : size_(bytes) {
  const std::size_t page = os::page_size();
  mapped_ = (bytes + page - 1) / page * page;
  if (mapped_ == 0) {
    mapped_ = page;
  }
  void* p = os::allocate_pages(mapped_);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  data_ = static_cast<uint8_t*>(p);
  locked_ = os::lock_pages(p, mapped_);
}

locked_memory::~locked_memory() {
  wipe(data_, mapped_);
  if (locked_) {
    os::unlock_pages(data_, mapped_);
  }
  os::free_pages(data_, mapped_);
}

bool locked_memory::relock() {
  locked_ = os::lock_pages(data_, mapped_);
  return locked_;
}

disk_key_context::disk_key_context(const disk_algorithm& a, const secret_bytes& key)
    : clear_(a.ops.clear_key), memory_(a.info.key_context_bytes) {
  const uint32_t status = a.ops.set_key(static_cast<uint32_t>(key.size()), key.data(),
                                        static_cast<uint32_t>(memory_.size()), memory_.data());
  // The key schedule may leave key bytes in the stack below this frame.
  scrub_stack();
  if (status != 0) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", status);
    fail("the " + a.name + " key setup refused the key (" + code + ")");
  }
}

disk_key_context::~disk_key_context() { clear_(memory_.data()); }

}  // namespace qel::cli
