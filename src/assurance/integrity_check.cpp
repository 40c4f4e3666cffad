#include "assurance/integrity_check.h"

#include <cstdio>
#include <string>

#include "assurance/integrity_kat.h"
#include "assurance/integrity_path.h"
#include "assurance/integrity_verify.h"
#include "core/boundary.h"
#include "os/files.h"

uint32_t QEL_integrity_check::hmac_self_test() {
  if (kat_done_.load(std::memory_order_acquire) != 0) {
    return kat_result_.load(std::memory_order_relaxed);
  }
  const uint32_t result = qel::hmac_sha256_known_answers_pass() ? 1 : 0;
  kat_result_.store(result, std::memory_order_relaxed);
  kat_done_.store(1, std::memory_order_release);
  return result;
}

uint32_t QEL_integrity_check::verify_reader(QELi_integrity_reader* reader) {
  if (reader == nullptr || hmac_self_test() == 0) {
    return 0;
  }
  qel::integrity_work_area area;
  if (area.get() == nullptr) {
    return 0;
  }
  // total_size is the caller's code: an exception from it answers 0.
  uint32_t n = 0;
  if (!qel::boundary::call_out([&] { n = reader->total_size(); }, qel::boundary::ignore)) {
    return 0;
  }
  return qel::verify_integrity(n, qel::integrity_read_reader, reader, area.get(),
                               qel::integrity_work_area_size);
}

uint32_t QEL_integrity_check::verify_file(const char* path) {
  if (path == nullptr) {
    return 0;
  }
  // Only a regular file: a directory's stream reports a size near LONG_MAX, and a
  // FIFO without a writer would block the open.
  std::FILE* stream = qel::os::open_regular_file(path);
  return stream != nullptr ? verify_stream(stream) : 0;
}

uint32_t QEL_integrity_check::verify_file_w(const char16_t* path) {
  try {
    // Paths that are not well-formed UTF-16 (a lone surrogate) are refused alike on
    // every platform.
    std::string narrow;
    if (!qel::utf16_path_to_utf8(path, narrow)) {
      return 0;
    }
    std::FILE* stream = qel::os::open_regular_file(path, narrow.c_str());
    return stream != nullptr ? verify_stream(stream) : 0;
  } catch (...) {  // std::bad_alloc from the conversion
    return 0;
  }
}

uint32_t QEL_integrity_check::verify_stream(std::FILE* stream) {
  if (stream == nullptr) {
    return 0;
  }
  struct closer {
    std::FILE* stream;
    ~closer() { std::fclose(stream); }
  } close_on_return{stream};

  if (hmac_self_test() == 0) {
    return 0;
  }
  qel::integrity_work_area area;
  if (area.get() == nullptr || std::fseek(stream, 0, SEEK_END) != 0) {
    return 0;
  }
  const long n = std::ftell(stream);
  if (n < 0) {
    return 0;
  }
  return qel::verify_integrity(static_cast<uint64_t>(n), qel::integrity_read_stream, stream, area.get(),
                               qel::integrity_work_area_size);
}
