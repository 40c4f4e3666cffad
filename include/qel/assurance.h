// Module assurance: known-answer self tests, the FIPS-mode query and the file
// integrity check.
#ifndef QEL_ASSURANCE_H
#define QEL_ASSURANCE_H

#include <cstdint>

#include "qel/instance.h"

/// Known-answer tests of AES-256 (ECB, CBC, CFB128), RSA key generation with a
/// pair-wise test, the HMAC_DRBG, SHA-1 and SHA-256. A failed run puts the module
/// into the error state for the rest of the process.
class QEL_VISIBLE QELi_crypto_self_tests : public QELi_instance {
 public:
  /// Runs every test; true when all passed. Never throws. May be run in the error
  /// state; a passing run does not leave it.
  virtual bool run_self_tests() = 0;
};

/// Tells whether the library runs in FIPS mode.
class QEL_VISIBLE QELi_fips_mode : public QELi_instance {
 public:
  /// Always 0: this library runs in non-FIPS mode.
  virtual uint32_t is_fips_mode() = 0;
};

/// The caller's view of data to verify. The integrity check neither adds nor
/// releases references on it.
class QEL_VISIBLE QELi_integrity_reader : public QELi_instance {
 public:
  /// Places exactly length bytes from offset into buffer; non-zero on success, 0
  /// otherwise. May throw; the check treats that as a failed read.
  virtual uint32_t read_at(uint32_t offset, uint32_t length, uint8_t* buffer) = 0;
  /// Length of the data in bytes.
  virtual uint32_t total_size() = 0;
};

/// Verifies a module file's integrity trailer (HMAC-SHA-256 over listed byte
/// ranges). Never throws: every failure answers 0. Safe to use from several threads.
class QEL_VISIBLE QELi_integrity_check : public QELi_instance {
 public:
  /// 1 when the HMAC-SHA-256 known-answer tests (RFC 4231) pass, else 0; they run
  /// once, on the first call.
  virtual uint32_t hmac_self_test() = 0;
  /// 1 when the reader's data carries a valid trailer, else 0.
  virtual uint32_t verify_reader(QELi_integrity_reader* reader) = 0;
  /// 1 when the file at path (narrow, the platform's encoding) verifies, else 0.
  virtual uint32_t verify_file(const char* path) = 0;
  /// verify_file for a path of 16-bit code units (UTF-16).
  virtual uint32_t verify_file_w(const char16_t* path) = 0;
};

#endif
