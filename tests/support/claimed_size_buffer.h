// Test support: a caller's own QELi_buffer that claims a size it does not hold, to
// show that lengths of 2^31 bytes and more are refused before they are read. Its
// storage is a small real array; every growth or write through the interface is a
// test failure, and nothing is read past the array under AddressSanitizer.
#ifndef QEL_TEST_SUPPORT_CLAIMED_SIZE_BUFFER_H
#define QEL_TEST_SUPPORT_CLAIMED_SIZE_BUFFER_H

#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/interface_ptr.h"
#include "core/object.h"
#include "qel/buffer.h"
#include "qel/crypto.h"

namespace qel::test {

class ClaimedSizeBuffer final : public QEL_object<ClaimedSizeBuffer, QELi_buffer> {
 public:
  explicit ClaimedSizeBuffer(uint32_t claimed) : claimed_(claimed) {}

  void set_size(uint32_t, uint32_t) override { ADD_FAILURE() << "set_size on a claimed size"; }
  void reserve(uint32_t, uint32_t) override { ADD_FAILURE() << "reserve on a claimed size"; }
  uint8_t* extend(uint32_t) override {
    ADD_FAILURE() << "extend on a claimed size";
    return storage_.data();
  }
  uint32_t size() override { return claimed_; }
  uint8_t* data() override { return storage_.data(); }
  void wipe() override { ADD_FAILURE() << "wipe on a claimed size"; }
  void assign_buffer(QELi_buffer*) override { ADD_FAILURE() << "assign_buffer on a claimed size"; }
  void assign(const uint8_t*, uint32_t) override { ADD_FAILURE() << "assign on a claimed size"; }
  void append_wstring(const char16_t*) override { ADD_FAILURE() << "append_wstring on a claimed size"; }
  void append_string(const char*) override { ADD_FAILURE() << "append_string on a claimed size"; }
  void append(const uint8_t*, uint32_t) override { ADD_FAILURE() << "append on a claimed size"; }
  uint8_t at(uint32_t) override {
    ADD_FAILURE() << "at on a claimed size";
    return 0;
  }
  int32_t compare(const uint8_t*, uint32_t) override {
    ADD_FAILURE() << "compare on a claimed size";
    return 0;
  }
  int32_t compare_buffer(QELi_buffer*) override {
    ADD_FAILURE() << "compare_buffer on a claimed size";
    return 0;
  }

 private:
  uint32_t claimed_;
  std::array<uint8_t, 64> storage_{};
};

/// A caller's own encrypted-data record whose ciphertext claims `claimed` bytes.
class ClaimedSizeRecord final : public QEL_object<ClaimedSizeRecord, QELi_crypto_enc_data> {
 public:
  ClaimedSizeRecord(uint32_t claimed, int32_t algorithm, int32_t plaintext_length)
      : data_(new ClaimedSizeBuffer(claimed)), algorithm_(algorithm), plaintext_length_(plaintext_length) {}

  int32_t set_plaintext_length(int32_t length) override { return plaintext_length_ = length; }
  int32_t plaintext_length() override { return plaintext_length_; }
  void set_algorithm(int32_t id) override { algorithm_ = id; }
  int32_t algorithm() override { return algorithm_; }
  QELi_buffer* encrypted_data() override { return data_.get(); }

 private:
  QEL_interface_ptr<ClaimedSizeBuffer> data_;
  int32_t algorithm_;
  int32_t plaintext_length_;
};

}  // namespace qel::test

#endif
