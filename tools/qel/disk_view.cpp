#include "disk_view.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qel::cli {

std::unique_ptr<sector_range_lock::hold> sector_range_lock::acquire(uint64_t first, uint64_t last,
                                                                    bool write) {
  std::unique_lock<std::mutex> guard(mutex_);
  auto conflicts = [&] {
    return std::any_of(held_.begin(), held_.end(), [&](const range& r) {
      return r.used && (r.write || write) && r.first <= last && first <= r.last;
    });
  };
  released_.wait(guard, [&] { return !conflicts(); });
  std::size_t slot = 0;
  while (slot < held_.size() && held_[slot].used) {
    ++slot;
  }
  if (slot == held_.size()) {
    held_.emplace_back();
  }
  held_[slot] = range{first, last, write, true};
  return std::make_unique<hold>(*this, slot);
}

void sector_range_lock::release(std::size_t slot) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    held_[slot].used = false;
  }
  released_.notify_all();
}

disk_view::disk_view(int fd, const disk_algorithm& a, const uint8_t* context, const layout& l,
                     std::size_t max_request)
    : fd_(fd), ops_(a.ops), context_(context), layout_(l) {
  // A request that starts and ends inside sectors touches up to two sectors more
  // than its length covers.
  const std::size_t s = l.sector_size;
  max_request_ = max_request;
  buffer_bytes_ = (max_request + s - 1) / s * s + 2 * s;
}

disk_view::~disk_view() = default;

locked_memory* disk_view::take_buffer() {
  std::lock_guard<std::mutex> guard(pool_mutex_);
  if (free_buffers_.empty()) {
    all_buffers_.push_back(std::make_unique<locked_memory>(buffer_bytes_));
    all_locked_ = all_locked_ && all_buffers_.back()->locked();
    return all_buffers_.back().get();
  }
  locked_memory* b = free_buffers_.back();
  free_buffers_.pop_back();
  return b;
}

void disk_view::give_back(locked_memory* buffer, std::size_t used) {
  wipe(buffer->data(), used);
  std::lock_guard<std::mutex> guard(pool_mutex_);
  free_buffers_.push_back(buffer);
}

bool disk_view::buffers_locked() const {
  std::lock_guard<std::mutex> guard(pool_mutex_);
  return all_locked_;
}

void disk_view::relock() {
  std::lock_guard<std::mutex> guard(pool_mutex_);
  for (auto& b : all_buffers_) {
    all_locked_ = b->relock() && all_locked_;
  }
}

void disk_view::crypt(bool encrypt, uint64_t sector, uint64_t count, uint8_t* data) const {
  const uint32_t s = layout_.sector_size;
  // Sector numbers fit in 32 bits: the mount refuses images whose numbers would wrap.
  const auto number = static_cast<uint32_t>(layout_.first_sector + sector);
  // qel is an ordinary program: the compiler treats the vector registers as the
  // caller's to save, so the tables need not preserve them.
  if (layout_.multipass) {
    for (uint64_t k = 0; k < count; ++k) {
      ops_.crypt_sector_multipass_ex(encrypt, context_, number + static_cast<uint32_t>(k), s, data + k * s,
                                     QEL_DISK_KEEP_VECTOR_STATE);
    }
  } else if (count != 0) {
    ops_.crypt_sectors_ex(encrypt, context_, number, s, static_cast<uint32_t>(count), data, data,
                          QEL_DISK_KEEP_VECTOR_STATE);
  }
}

int disk_view::read_sectors(uint64_t sector, uint64_t count, uint8_t* data) const {
  std::size_t n = count * layout_.sector_size;
  auto offset = static_cast<off_t>(sector * layout_.sector_size);
  while (n > 0) {
    const ssize_t got = ::pread(fd_, data, n, offset);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return got == 0 ? EIO : errno;
    }
    data += got;
    offset += got;
    n -= static_cast<std::size_t>(got);
  }
  return 0;
}

int disk_view::read(uint64_t offset, std::size_t length,
                    const std::function<void(const uint8_t*, std::size_t)>& deliver) {
  if (offset >= layout_.size || length == 0) {
    deliver(nullptr, 0);
    return 0;
  }
  if (length > max_request_) {
    return EINVAL;  // larger than the buffers; the mount tells the kernel the limit
  }
  length = static_cast<std::size_t>(std::min<uint64_t>(length, layout_.size - offset));
  const uint32_t s = layout_.sector_size;
  const uint64_t first = offset / s, last = (offset + length - 1) / s, count = last - first + 1;
  locked_memory* buffer = take_buffer();
  int status = 0;
  {
    auto held = ranges_.acquire(first, last, false);
    status = read_sectors(first, count, buffer->data());
  }
  if (status == 0) {
    crypt(false, first, count, buffer->data());
    deliver(buffer->data() + offset % s, length);
  }
  give_back(buffer, count * s);
  return status;
}

long disk_view::write(uint64_t offset, const uint8_t* data, std::size_t length) {
  if (offset >= layout_.size) {
    return length == 0 ? 0 : -ENOSPC;
  }
  if (length == 0) {
    return 0;
  }
  if (length > max_request_) {
    return -EINVAL;
  }
  length = static_cast<std::size_t>(std::min<uint64_t>(length, layout_.size - offset));
  const uint32_t s = layout_.sector_size;
  const uint64_t first = offset / s, last = (offset + length - 1) / s, count = last - first + 1;
  const bool head_partial = offset % s != 0;
  const bool tail_partial = (offset + length) % s != 0;
  locked_memory* buffer = take_buffer();
  uint8_t* const b = buffer->data();
  long result = static_cast<long>(length);
  bool only_ciphertext = false;
  {
    auto held = ranges_.acquire(first, last, true);
    int status = 0;
    if (head_partial) {
      status = read_sectors(first, 1, b);
      if (status == 0) {
        crypt(false, first, 1, b);
      }
    }
    if (status == 0 && tail_partial && (last != first || !head_partial)) {
      uint8_t* const end = b + (count - 1) * s;
      status = read_sectors(last, 1, end);
      if (status == 0) {
        crypt(false, last, 1, end);
      }
    }
    if (status == 0) {
      std::memcpy(b + offset % s, data, length);
      crypt(true, first, count, b);
      only_ciphertext = true;
      // One pwrite of whole sectors: the image holds each sector's old ciphertext or
      // its new one. A short write (a full file system) is continued from where it
      // stopped.
      const uint8_t* p = b;
      std::size_t n = count * s;
      auto at = static_cast<off_t>(first * s);
      while (n > 0) {
        const ssize_t put = ::pwrite(fd_, p, n, at);
        if (put < 0 && errno == EINTR) {
          continue;
        }
        if (put <= 0) {
          status = put == 0 ? EIO : errno;
          break;
        }
        p += put;
        at += put;
        n -= static_cast<std::size_t>(put);
      }
    }
    if (status != 0) {
      result = -status;
    }
  }
  // Once encrypted the buffer holds nothing secret; a failure before may have left
  // decrypted sectors in it.
  give_back(buffer, only_ciphertext ? 0 : count * s);
  return result;
}

int disk_view::sync(bool data_only) {
  const int status = data_only ? ::fdatasync(fd_) : ::fsync(fd_);
  return status == 0 ? 0 : errno;
}

}  // namespace qel::cli
