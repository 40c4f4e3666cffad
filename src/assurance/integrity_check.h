// The integrity check of module files.
#ifndef QEL_ASSURANCE_INTEGRITY_CHECK_H
#define QEL_ASSURANCE_INTEGRITY_CHECK_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "core/object.h"
#include "qel/assurance.h"

/// Verifies integrity trailers with the library's own HMAC-SHA-256 under the
/// built-in integrity key; uses neither the cryptographic toolkit nor the module
/// error state. No operation throws; every failure answers 0. Shared by every
/// requester of its factory; verifications may run on several threads at once.
class QEL_integrity_check final : public QEL_object<QEL_integrity_check, QELi_integrity_check> {
 public:
  QEL_integrity_check() = default;

  /// Runs the RFC 4231 known-answer tests on the first call and keeps the result;
  /// concurrent first calls both compute and store the same value.
  uint32_t hmac_self_test() override;
  /// 0 for a null reader or failed known-answer tests; else the verification of
  /// total_size() bytes through read_at. The reader's count is not touched.
  uint32_t verify_reader(QELi_integrity_reader* reader) override;
  /// Opens path (mode "rb") and verifies it with verify_stream; 0 for null or an
  /// unopenable path.
  uint32_t verify_file(const char* path) override;
  /// As verify_file for a UTF-16 path, converted to UTF-8; a path with an unpaired
  /// surrogate answers 0.
  uint32_t verify_file_w(const char16_t* path) override;

  /// Verifies the whole file behind stream, wherever it is positioned, and closes
  /// the stream on every path (null: 0, nothing to close).
  virtual uint32_t verify_stream(std::FILE* stream);

 private:
  std::atomic<uint32_t> kat_done_{0};
  std::atomic<uint32_t> kat_result_{0};
};

#endif
