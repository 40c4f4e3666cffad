// The exception family. Every failure inside an interface operation reaches the
// caller as one of these; callers catch by class (the subclasses exist for that)
// and read the number through code().
//
// The classes are defined entirely in this header so that a caller that loads the
// library at run time (and links nothing of it) still has their type information;
// matching between the library's and the caller's copies is by type name.
#ifndef QEL_EXCEPTION_H
#define QEL_EXCEPTION_H

#include <cstdint>
#include <cstdio>
#include <exception>

#include "qel/error_codes.h"
#include "qel/platform_abi.h"

/// Base of the family: a 32-bit error code and a 512-byte message
/// "[0xCCxxxxxx] text", cut at 510 characters. Copies carry the same code and text.
class QEL_VISIBLE QEL_exception : public std::exception {
 public:
  static constexpr std::size_t message_capacity = 512;

  QEL_exception(const char* message, uint32_t code) noexcept : code_(code) {
    // At most 510 characters and the terminator; longer text is cut, never refused.
    std::snprintf(message_, message_capacity - 1, "[0x%08lX] %s", static_cast<unsigned long>(code),
                  message != nullptr ? message : "");
    message_[message_capacity - 1] = '\0';
  }
  QEL_exception(const QEL_exception&) noexcept = default;
  QEL_exception& operator=(const QEL_exception&) noexcept = default;
  ~QEL_exception() override = default;

  /// The formatted message, valid as long as the exception object.
  const char* what() const noexcept override { return message_; }
  /// The error code (see qel/error_codes.h).
  virtual uint32_t code() const noexcept { return code_; }

 private:
  uint32_t code_;
  char message_[message_capacity] = {};
};

#define QEL_DECLARE_EXCEPTION(name)                                                     \
  class QEL_VISIBLE name : public QEL_exception {                                       \
   public:                                                                              \
    name(const char* message, uint32_t code) noexcept : QEL_exception(message, code) {} \
  }

/// Creation or initialisation failed; unsupported or invalid algorithm (0xCC000007).
QEL_DECLARE_EXCEPTION(QEL_initialization_exception);
/// Buffer storage could not be allocated (0xCC000004).
QEL_DECLARE_EXCEPTION(QEL_out_of_memory_exception);
/// Invalid argument (0xCC000003).
QEL_DECLARE_EXCEPTION(QEL_invalid_parameter_exception);
/// Entropy shortfall or repeated generate failure (0xCC060005, 0xCC060006).
QEL_DECLARE_EXCEPTION(QEL_crypto_random_gen_exception);
/// Key data invalid (0xCC060002).
QEL_DECLARE_EXCEPTION(QEL_crypto_invalid_key_exception);
/// Encryption failed (0xCC060003).
QEL_DECLARE_EXCEPTION(QEL_crypto_encryption_exception);
/// Decryption failed (0xCC060004).
QEL_DECLARE_EXCEPTION(QEL_crypto_decryption_exception);
/// Key-pair generation or key export failed (0xCC060001).
QEL_DECLARE_EXCEPTION(QEL_crypto_key_gen_exception);
/// Thread operation or wait failed (0xCC000000).
QEL_DECLARE_EXCEPTION(QEL_thread_exception);
/// Event operation failed (0xCC000002).
QEL_DECLARE_EXCEPTION(QEL_event_exception);

#undef QEL_DECLARE_EXCEPTION

#endif
