// The RDRAND entropy source.
#ifndef QEL_RANDOM_ENTROPY_BULL_MOUNTAIN_H
#define QEL_RANDOM_ENTROPY_BULL_MOUNTAIN_H

#include <cstdint>

#include "core/object.h"
#include "core/secure_wipe.h"
#include "qel/error_codes.h"
#include "qel/exception.h"
#include "qel/random.h"

/// Entropy from the processor's random-number instruction, one 32-bit word at a
/// time. Access is the processor-access class: QEL_rdrand32 in the library; it
/// offers is_supported() and next_word(uint32_t&) with the meaning of QEL_rdrand32's.
template <class Access>
class QEL_entropy_bull_mountain final
    : public QEL_object<QEL_entropy_bull_mountain<Access>, QELi_rand_entropy> {
 public:
  /// Attempts per word before the source counts as failed (continuous test).
  static constexpr int attempts_per_word = 10;

  QEL_entropy_bull_mountain() = default;
  explicit QEL_entropy_bull_mountain(const Access& access) : access_(access) {}

  /// Fills whole 32-bit words (little-endian) while fewer than `requested` bytes are
  /// written and another word fits the buffer: the request is rounded up to words as
  /// far as buffer_size allows and cut down to words where it does not. A null buffer
  /// or a processor without the instruction gives 0 and leaves *produced alone.
  /// Throws QEL_exception 0xCC000009 "Entropy failed continuous test" when a word
  /// fails every attempt; the words stored before stay, the module state is not
  /// touched.
  uint32_t get_entropy(uint32_t requested, uint8_t* buffer, uint32_t buffer_size,
                       uint32_t* produced) override {
    if (buffer == nullptr || !access_.is_supported()) {
      return 0;
    }
    uint32_t offset = 0;
    while (offset < requested && buffer_size - offset >= 4) {
      uint32_t word = 0;
      bool got = false;
      for (int attempt = 0; attempt < attempts_per_word && !got; ++attempt) {
        got = access_.next_word(word);
      }
      if (!got) {
        throw QEL_exception("Entropy failed continuous test", qel::error_module_state);
      }
      for (int i = 0; i < 4; ++i) {
        buffer[offset + i] = static_cast<uint8_t>(word >> (8 * i));
      }
      qel::secure_wipe(&word, sizeof word);
      offset += 4;
    }
    if (produced != nullptr) {
      *produced = offset;
    }
    return offset;
  }

  Access& access() noexcept { return access_; }

 private:
  Access access_;
};

#endif
