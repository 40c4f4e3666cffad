// Password hashing through both interfaces, with the PBKDF2-HMAC-SHA1 vectors of
// RFC 6070.
#include "services.h"

#include <cstring>

#include "crypto/pkcs5_hash_gen.h"
#include "support/hex.h"

namespace qel::test {
namespace {

// Checks password-based key derivation through two interfaces: one takes salt and counts in a
// fixed-size record and writes the key back into it, the other works on separate buffers. The
// buffer form is held to the published vectors and then serves as the reference for the record
// form. Refusal tests compare outputs before and after the call, so a partly written result would
// show. SetUp obtains both objects before each test body, which lets the error-state test call
// objects that were created earlier.
class Pkcs5HashGen : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    record_form_ = get<QELi_crypto_pkcs5_hash_gen>(names::crypto_pkcs5_hash_gen);
    buffer_form_ = get<QELi_crypto_pkcs5_hash_gen2>(names::crypto_pkcs5_hash_gen2);
    ASSERT_TRUE(record_form_);
    ASSERT_TRUE(buffer_form_);
  }
  bytes derive(const bytes& password, const bytes& salt, uint32_t iterations, uint32_t length) {
    auto p = buffer_of(password);
    auto s = buffer_of(salt);
    // The three 0xEE bytes must be gone from the result: derive_key has to replace the output's
    // content, not append to it. The vector comparisons would fail on a leftover prefix.
    auto out = buffer_of(bytes(3, 0xEE));
    int32_t algorithm = 0;
    buffer_form_->derive_key(p.get(), s.get(), iterations, length, &algorithm, out.get());
    EXPECT_EQ(algorithm, 4140);
    return bytes_of(out.get());
  }
  // The 0xFF fill gives the algorithm, the key area and any padding known nonzero values, so zeros
  // found later were written by derive_key and a memcmp of the whole record is meaningful. The
  // salt must supply at least sizeof r.salt bytes; the callers pass 32.
  static pkcs5_hash_record record(const bytes& salt32, uint32_t iterations, uint32_t length) {
    pkcs5_hash_record r;
    std::memset(&r, 0xFF, sizeof r);
    std::memcpy(r.salt, salt32.data(), sizeof r.salt);
    r.iteration_count = iterations;
    r.key_length = length;
    return r;
  }

  QEL_interface_ptr<QELi_crypto_pkcs5_hash_gen> record_form_;
  QEL_interface_ptr<QELi_crypto_pkcs5_hash_gen2> buffer_form_;
};

TEST_F(Pkcs5HashGen, Rfc6070Vectors) {
  struct row {
    std::string password, salt;
    uint32_t iterations, length;
    const char* derived;
  };
  // The 25-byte row needs a second block, as HMAC-SHA1 yields 20 bytes at a time. The last row
  // passes the lengths 9 and 5 because a string built from the bare literal would end at its
  // embedded zero.
  const row rows[] = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(to_hex(derive(bytes_of(r.password), bytes_of(r.salt), r.iterations, r.length)), r.derived);
  }
}

TEST_F(Pkcs5HashGen, RecordFormEqualsBufferFormAndZeroesTheRest) {
  const bytes salt = bytes_of("0123456789abcdef0123456789ABCDEF");
  auto password = buffer_of(bytes_of("password"));
  // The lengths cover part of a block, one block, two blocks and the largest accepted length. 512
  // bytes take 26 blocks, with only 12 bytes used from the last.
  for (uint32_t length : {1u, 20u, 40u, 512u}) {
    pkcs5_hash_record r = record(salt, 3, length);
    record_form_->derive_key(password.get(), &r);
    EXPECT_EQ(r.algorithm, 4140);
    const bytes expected = derive(bytes_of("password"), salt, 3, length);
    // This must stop the test on a mismatch, since the memcmp below reads length bytes from
    // expected.
    ASSERT_EQ(expected.size(), length);
    EXPECT_EQ(std::memcmp(r.derived_key, expected.data(), length), 0) << length;
    for (uint32_t i = length; i < sizeof r.derived_key; ++i) {
      ASSERT_EQ(r.derived_key[i], 0) << "length " << length << " byte " << i;
    }
  }
  // Two PBKDF2 blocks: the first is the 20-byte result.
  const bytes forty = derive(bytes_of("password"), salt, 3, 40);
  EXPECT_EQ(bytes(forty.begin(), forty.begin() + 20), derive(bytes_of("password"), salt, 3, 20));
}

TEST_F(Pkcs5HashGen, RefusedParametersLeaveTheRecordUntouched) {
  auto password = buffer_of(bytes_of("password"));
  struct row {
    uint32_t iterations, length;
    const char* message;
  };
  // 512 is accepted elsewhere, so 513 marks the upper limit. 0xFFFFFFFF would be -1 if read as
  // signed and could slip under a plain upper bound. The row with both values wrong expects the
  // iteration message, which fixes which complaint wins.
  for (const row& r :
       {row{1, 513, "Failed to set key length"}, row{1, 0xFFFFFFFFu, "Failed to set key length"},
        row{1, 0, "Failed to set key length"}, row{0, 20, "Failed to set iteration count"},
        row{0, 513, "Failed to set iteration count"}}) {
    pkcs5_hash_record before = record(bytes(32, 1), r.iterations, r.length);
    pkcs5_hash_record after = before;
    expect_init_failure([&] { record_form_->derive_key(password.get(), &after); }, r.message);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << r.message;
  }
  auto p = buffer_of(bytes_of("password"));
  auto s = buffer_of(bytes_of("salt"));
  auto out = buffer_of(bytes_of("kept"));
  // 7 differs from the 4140 reported on success, so a write before the refusal would be noticed.
  int32_t algorithm = 7;
  expect_init_failure([&] { buffer_form_->derive_key(p.get(), s.get(), 0, 20, &algorithm, out.get()); },
                      "Failed to set iteration count");
  expect_init_failure([&] { buffer_form_->derive_key(p.get(), s.get(), 1, 0, &algorithm, out.get()); },
                      "Failed to set key length");
  EXPECT_EQ(algorithm, 7);
  EXPECT_EQ(bytes_of(out.get()), bytes_of("kept"));
}

TEST_F(Pkcs5HashGen, EmptyPasswordAndSaltWithoutStorage) {
  auto never = empty_buffer();
  auto salt = buffer_of(bytes_of("salt"));
  auto out = empty_buffer();
  int32_t algorithm = 0;
  buffer_form_->derive_key(never.get(), salt.get(), 2, 20, &algorithm, out.get());
  // derive passes an empty password through assign with zero bytes, while never was not assigned
  // at all; both must give the same key.
  EXPECT_EQ(bytes_of(out.get()), derive(bytes{}, bytes_of("salt"), 2, 20));
  auto password = buffer_of(bytes_of("password"));
  buffer_form_->derive_key(password.get(), never.get(), 2, 20, &algorithm, out.get());
  EXPECT_EQ(out->size(), 20u);
}

TEST_F(Pkcs5HashGen, BothPartsShareOneCount) {
  // detach hands the reference to this test, so the fixture no longer releases the object and the
  // two releases below must bring the count from 2 to 0. No pointer to it may be used after the
  // last one.
  QELi_crypto_pkcs5_hash_gen2* second = buffer_form_.detach();
  auto* object = static_cast<QEL_crypto_pkcs5_hash_gen*>(second);
  QELi_crypto_pkcs5_hash_gen* first = object;
  EXPECT_EQ(first->add_ref(), 2);
  EXPECT_EQ(object->ref_count(), 2);
  second->release();
  EXPECT_EQ(object->ref_count(), 1);
  second->release();  // through the second part: deleted at 0 (a leak or double free shows under ASan)
}

TEST_F(Pkcs5HashGen, ErrorStateRefusesBothInterfaces) {
  auto password = buffer_of(bytes_of("password"));
  auto salt = buffer_of(bytes_of("salt"));
  auto out = buffer_of(bytes_of("kept"));
  // One iteration and 20 bytes are valid parameters, so the refusals below can come only from the
  // error state.
  pkcs5_hash_record before = record(bytes(32, 1), 1, 20);
  pkcs5_hash_record after = before;
  int32_t algorithm = 7;
  enter_error_state();
  EXPECT_FALSE(get<QELi_crypto_pkcs5_hash_gen>(names::crypto_pkcs5_hash_gen));
  EXPECT_FALSE(get<QELi_crypto_pkcs5_hash_gen2>(names::crypto_pkcs5_hash_gen2));
  expect_error_state([&] { record_form_->derive_key(password.get(), &after); });
  expect_error_state(
      [&] { buffer_form_->derive_key(password.get(), salt.get(), 1, 20, &algorithm, out.get()); });
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_EQ(algorithm, 7);
  EXPECT_EQ(bytes_of(out.get()), bytes_of("kept"));
}

}  // namespace
}  // namespace qel::test
