// Every malformed input a caller can hand the cryptographic services, one table per
// service, with the exact failure and what the caller's data looks like afterwards;
// then the same services with one buffer as both input and output, which must give
// what separate buffers give.
#include "services.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "core/test_seams.h"
#include "support/bad_input.h"
#include "support/claimed_size_buffer.h"
#include "support/hex.h"

namespace qel::test {
namespace {

// Hands the cryptographic services malformed arguments and checks both the exception and the state
// of the caller's data. Most tests build rows of a call, its expected failure and an optional
// check of what was kept, and pass them to run_table; the decryption tests loop by hand because
// each case needs its own record. Buffers that merely claim a size, together with an allocation
// hook that refuses a gigabyte or more, reach the length limits without using the memory. The last
// two tests use one buffer as input and output and compare with separate buffers or known answers.
bytes pattern(std::size_t n, uint8_t start = 1) {
  bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<uint8_t>(start + i * 7);
  }
  return b;
}

// Reads a whole file from the test data directory in binary mode. A file that can't be opened
// records a failure but doesn't stop the test: the caller goes on with an empty vector.
bytes fixture(const std::string& name) {
  std::ifstream in(std::string(QEL_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The returned pointer adopts the new buffer's first reference, so a caller has to keep the
// pointer alive through the call under test.
QEL_interface_ptr<QELi_buffer> claimed(uint32_t size) {
  return QEL_interface_ptr<QELi_buffer>(new ClaimedSizeBuffer(size));
}

// Allocations of a gigabyte or more are refused (and remembered): lengths near 2^31
// are tested without touching that much memory.
uint32_t largest_refused = 0;
// Scoped guard: the constructor clears largest_refused and installs the hook, the destructor
// removes it. The hook is a single global setting, so guards must not overlap: the first to end
// would switch the refusal off for the other. A copy's destructor would do the same, hence the
// deleted copy operations.
class NoHugeAllocations {
 public:
  NoHugeAllocations() {
    largest_refused = 0;
    seams::buffer_allocation_fails = [](std::size_t n) {
      // 2^30 is the first size refused; the small buffers that the rows need are still allocated.
      if (n < (std::size_t{1} << 30)) {
        return false;
      }
      // Keeps the largest size over the guard's whole life, not the latest one. The largest length
      // asserted through it is 2^32 - 1, which just fits the 32-bit variable.
      largest_refused = std::max(largest_refused, static_cast<uint32_t>(n));
      return true;
    };
  }
  NoHugeAllocations(const NoHugeAllocations&) = delete;
  NoHugeAllocations& operator=(const NoHugeAllocations&) = delete;
  ~NoHugeAllocations() { seams::buffer_allocation_fails = nullptr; }
};

const failure_check out_of_memory =
    fails_with<QEL_out_of_memory_exception>(error_out_of_memory, "can't allocate memory");

class BadInput : public ServiceTest {
 protected:
  QEL_interface_ptr<QELi_crypto_enc_data> record() {
    return get<QELi_crypto_enc_data>(names::crypto_enc_data);
  }
};

// One successful encryption fills the record first, so that a refused call has something to
// damage: 20 bytes of plaintext give the ciphertext, the id 150 and the length that record_kept
// compares.
TEST_F(BadInput, SymmetricEncryptor) {
  auto encryptor = get<QELi_crypto_sym_encryptor>(names::crypto_sym_encryptor);
  ASSERT_TRUE(encryptor);
  auto key = buffer_of(pattern(32));
  auto plain = buffer_of(pattern(20));
  auto rec = record();
  encryptor->encrypt(u"AES_256_CBC", key.get(), plain.get(), rec.get(), nullptr);
  const bytes ciphertext = bytes_of(rec->encrypted_data());
  auto out = buffer_of(bytes_of("kept"));
  auto record_kept = [&] {
    EXPECT_EQ(bytes_of(rec->encrypted_data()), ciphertext);
    EXPECT_EQ(rec->algorithm(), 150);
    EXPECT_EQ(rec->plaintext_length(), 20);
  };
  auto out_kept = [&] { EXPECT_EQ(bytes_of(out.get()), bytes_of("kept")); };
  auto with_key = [&](const bytes& k) {
    // k is captured by value because the row runs after with_key has returned and its argument is
    // gone. The other captures are references to locals of the test, which live until the table
    // has run.
    return [&, k] {
      auto other = buffer_of(k);
      encryptor->encrypt(u"AES_256_CBC", other.get(), plain.get(), rec.get(), nullptr);
    };
  };
  auto encrypt_claimed = [&](uint32_t size) {
    // size is copied for the same reason as the key above. The claimed buffer is built when the
    // row runs and released when the row ends, by exception or not.
    return [&, size] {
      auto huge = claimed(size);
      encryptor->encrypt(u"AES_256_CBC", key.get(), huge.get(), rec.get(), nullptr);
    };
  };
  const failure_check encryption =
      fails_with<QEL_crypto_encryption_exception>(error_encryption, "Failed to encrypt data");
  const failure_check invalid_key = fails_with<QEL_crypto_invalid_key_exception>(
      error_invalid_key, "Failed to create key object, invalid data");
  NoHugeAllocations refused;
  // The claimed lengths split at 2^31. One byte below it the call gets as far as asking for output
  // storage, which the hook refuses; from 2^31 up the result is an encryption failure instead. Key
  // lengths on both sides of 32 bytes fail alike, while a key with no storage at all fails
  // earlier, as an invalid key.
  run_table({
      {"encrypt: null name", [&] { encryptor->encrypt(nullptr, key.get(), plain.get(), rec.get(), nullptr); },
       null_pointer(), record_kept},
      {"encrypt: null key",
       [&] { encryptor->encrypt(u"AES_256_CBC", nullptr, plain.get(), rec.get(), nullptr); }, null_pointer(),
       record_kept},
      {"encrypt: null plaintext",
       [&] { encryptor->encrypt(u"AES_256_CBC", key.get(), nullptr, rec.get(), nullptr); }, null_pointer(),
       record_kept},
      {"encrypt: null record",
       [&] { encryptor->encrypt(u"AES_256_CBC", key.get(), plain.get(), nullptr, nullptr); }, null_pointer()},
      {"decrypt: null key", [&] { encryptor->decrypt(nullptr, rec.get(), out.get(), nullptr); },
       null_pointer(), out_kept},
      {"decrypt: null record", [&] { encryptor->decrypt(key.get(), nullptr, out.get(), nullptr); },
       null_pointer(), out_kept},
      {"decrypt: null plaintext", [&] { encryptor->decrypt(key.get(), rec.get(), nullptr, nullptr); },
       null_pointer(), record_kept},
      {"key_length_by_name: null", [&] { encryptor->key_length_by_name(nullptr); }, null_pointer()},
      {"algorithm_id: null", [&] { encryptor->algorithm_id(nullptr); }, null_pointer()},
      {"key without storage", with_key({}), invalid_key, record_kept},
      {"key of 1 byte", with_key(pattern(1)), initialization("Unable to initialize encryption object"),
       record_kept},
      {"key of 31 bytes", with_key(pattern(31)), initialization("Unable to initialize encryption object"),
       record_kept},
      {"key of 33 bytes", with_key(pattern(33)), initialization("Unable to initialize encryption object"),
       record_kept},
      {"plaintext of 2^31 - 1 bytes, storage short", encrypt_claimed(0x7FFFFFFFu), out_of_memory,
       record_kept},
      {"plaintext of 2^31 bytes", encrypt_claimed(0x80000000u), encryption, record_kept},
      {"plaintext of 2^32 - 1 bytes", encrypt_claimed(0xFFFFFFFFu), encryption, record_kept},
  });
  // The sum is 2147483663: the claimed length and room for one more 16-byte AES block. Had the
  // 2^31 row asked for its output as well, the maximum would be higher.
  EXPECT_EQ(largest_refused, 0x7FFFFFFFu + 16);  // the only large request: the ciphertext of 2^31 - 1 bytes
}

// A failed decryption leaves no byte readable in the plaintext buffer, neither of
// this call nor of an earlier one, whatever the reason; refusals before the
// decryption itself leave the buffer as it was.
TEST_F(BadInput, SymmetricDecryptionRecords) {
  auto encryptor = get<QELi_crypto_sym_encryptor>(names::crypto_sym_encryptor);
  ASSERT_TRUE(encryptor);
  auto key = buffer_of(pattern(32));
  auto rec = record();
  encryptor->encrypt(u"AES_256_CBC", key.get(), buffer_of(pattern(40)).get(), rec.get(), nullptr);
  const bytes good = bytes_of(rec->encrypted_data());
  bytes bad_padding = good;
  // 40 bytes of plaintext are padded to 48, so the last ciphertext byte belongs to the block that
  // holds the padding. Changing it garbles that whole block on decryption, and the padding no
  // longer checks out.
  bad_padding.back() ^= 0x55;
  struct row {
    const char* what;
    int32_t id;
    bytes ciphertext;
    const char* message;  // null: "Decrypt failure", the plaintext wiped
  } rows[] = {
      {"CBC, empty", 150, {}, nullptr},
      {"CBC, 1 byte", 150, pattern(1), nullptr},
      {"CBC, 15 bytes", 150, pattern(15), nullptr},
      {"CBC, 17 bytes", 150, pattern(17), nullptr},
      {"CBC, wrong padding", 150, bad_padding, nullptr},
      {"ECB, 33 bytes", 149, pattern(33), nullptr},
      {"CFB, empty", 152, {}, nullptr},
      {"id 0", 0, good, "Failed to create the cryptographic object"},
      {"id -1", -1, good, "Failed to create the cryptographic object"},
      {"id of SHA-1", 64, good, "Failed to create the cryptographic object"},
      {"id of RSA PKCS #1", 6, good, "Failed to create the cryptographic object"},
      {"id of PBKDF2", 4140, good, "Failed to create the cryptographic object"},
      {"id 2^31 - 1", 0x7FFFFFFF, good, "Failed to create the cryptographic object"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    auto hand = record();
    // The record is filled by hand so that id and ciphertext can be combined in ways encrypt
    // doesn't produce, such as a CBC id with 17 bytes.
    hand->encrypted_data()->assign(r.ciphertext.data(), static_cast<uint32_t>(r.ciphertext.size()));
    hand->set_algorithm(r.id);
    auto* out = new QEL_buffer(1);
    // owner adopts the only reference; out is a plain alias and must not be released separately.
    QEL_interface_ptr<QELi_buffer> owner(out);
    out->assign(pattern(64, 0xA0).data(), 64);  // an earlier call's plaintext
    // The size drops from 64 to 5 while the old bytes stay in the storage. That leaves 59 bytes of
    // earlier plaintext beyond the end, which a wipe of the current size alone would miss.
    out->set_size(5, 1);
    auto decrypt = [&] { encryptor->decrypt(key.get(), hand.get(), out, nullptr); };
    if (r.message == nullptr) {
      fails_with<QEL_crypto_decryption_exception>(error_decryption, "Decrypt failure")(decrypt);
      const uint32_t capacity = out->capacity();
      // bytes_of sees no further than the size, so the size is raised to the full capacity to
      // bring the whole storage into the comparison.
      out->set_size(capacity, 1);
      EXPECT_EQ(bytes_of(out), bytes(capacity, 0));
    } else {
      initialization(r.message)(decrypt);
      // The five bytes still visible are A0, A7, AE, B5 and BC, the start of the pattern assigned
      // above.
      EXPECT_EQ(bytes_of(out), pattern(5, 0xA0));
    }
  }
}

// A caller's own record may claim a ciphertext of any length: the plaintext buffer
// is sized to it before a byte is read, so with the storage short that is the
// allocation failure, the plaintext as it was.
TEST_F(BadInput, SymmetricDecryptionOfClaimedLengths) {
  auto encryptor = get<QELi_crypto_sym_encryptor>(names::crypto_sym_encryptor);
  ASSERT_TRUE(encryptor);
  auto key = buffer_of(pattern(32));
  auto out = buffer_of(bytes_of("kept"));
  NoHugeAllocations refused;
  // The lengths have to rise. largest_refused keeps a maximum and the guard spans the whole loop,
  // so in falling order the second pass would still see the first length and its last check would
  // fail.
  for (uint32_t n : {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(n);
    QEL_interface_ptr<QELi_crypto_enc_data> claimed_record(new ClaimedSizeRecord(n, 150, 0));
    out_of_memory([&] { encryptor->decrypt(key.get(), claimed_record.get(), out.get(), nullptr); });
    EXPECT_EQ(bytes_of(out.get()), bytes_of("kept"));
    EXPECT_EQ(largest_refused, n);
  }
}

// Each row spoils one argument and leaves the others valid, so a failure has a single possible
// cause. The null output row has no check because it gives the service no buffer to write to.
TEST_F(BadInput, DigestGenerator) {
  auto digest = get<QELi_crypto_digest_gen>(names::crypto_digest_gen);
  ASSERT_TRUE(digest);
  auto input = buffer_of(bytes_of("abc"));
  auto out = buffer_of(bytes_of("kept"));
  auto kept = [&] { EXPECT_EQ(bytes_of(out.get()), bytes_of("kept")); };
  run_table({
      {"null input", [&] { digest->compute_digest(nullptr, out.get(), u"SHA256"); }, null_pointer(), kept},
      {"null output", [&] { digest->compute_digest(input.get(), nullptr, u"SHA256"); }, null_pointer()},
      {"null name", [&] { digest->compute_digest(input.get(), out.get(), nullptr); }, null_pointer(), kept},
      {"name of a cipher", [&] { digest->compute_digest(input.get(), out.get(), u"AES_256_CBC"); },
       initialization("Failed to create digest cryptographic object"), kept},
  });
}

TEST_F(BadInput, PasswordHashing) {
  auto record_form = get<QELi_crypto_pkcs5_hash_gen>(names::crypto_pkcs5_hash_gen);
  auto buffer_form = get<QELi_crypto_pkcs5_hash_gen2>(names::crypto_pkcs5_hash_gen2);
  ASSERT_TRUE(record_form);
  ASSERT_TRUE(buffer_form);
  auto password = buffer_of(bytes_of("password"));
  auto salt = buffer_of(bytes_of("salt"));
  auto out = buffer_of(bytes_of("kept"));
  // 7 is a marker: kept fails if a refused call has already stored an algorithm id.
  int32_t algorithm = 7;
  pkcs5_hash_record hash{};
  hash.iteration_count = 1;
  hash.key_length = 20;
  auto kept = [&] {
    EXPECT_EQ(bytes_of(out.get()), bytes_of("kept"));
    EXPECT_EQ(algorithm, 7);
  };
  auto derive = [&](uint32_t length) {
    return [&, length] {
      buffer_form->derive_key(password.get(), salt.get(), 1, length, &algorithm, out.get());
    };
  };
  // A size of 0 stands for the real password or salt, so one call can inflate either of them
  // alone. derive_from(0, 0x80000000u), for example, passes the real password with a salt that
  // claims 2^31 bytes. The claimed buffer of size 0 is still built, but isn't passed on.
  auto derive_from = [&](uint32_t password_size, uint32_t salt_size) {
    return [&, password_size, salt_size] {
      auto p = claimed(password_size);
      auto s = claimed(salt_size);
      buffer_form->derive_key(password_size != 0 ? p.get() : password.get(),
                              salt_size != 0 ? s.get() : salt.get(), 1, 20, &algorithm, out.get());
    };
  };
  NoHugeAllocations refused;
  run_table({
      {"record form: null password", [&] { record_form->derive_key(nullptr, &hash); }, null_pointer()},
      {"record form: null record", [&] { record_form->derive_key(password.get(), nullptr); }, null_pointer()},
      {"null password", [&] { buffer_form->derive_key(nullptr, salt.get(), 1, 20, &algorithm, out.get()); },
       null_pointer(), kept},
      {"null salt", [&] { buffer_form->derive_key(password.get(), nullptr, 1, 20, &algorithm, out.get()); },
       null_pointer(), kept},
      {"null algorithm",
       [&] { buffer_form->derive_key(password.get(), salt.get(), 1, 20, nullptr, out.get()); },
       null_pointer(), kept},
      {"null output",
       [&] { buffer_form->derive_key(password.get(), salt.get(), 1, 20, &algorithm, nullptr); },
       null_pointer(), kept},
      {"iteration count 0",
       [&] { buffer_form->derive_key(password.get(), salt.get(), 0, 20, &algorithm, out.get()); },
       initialization("Failed to set iteration count"), kept},
      {"key length 0", derive(0), initialization("Failed to set key length"), kept},
      // OpenSSL derives with int lengths: these are refused before anything is allocated.
      {"key length 2^31", derive(0x80000000u), initialization("Failed to set key length"), kept},
      {"key length 0xC0000000", derive(0xC0000000u), initialization("Failed to set key length"), kept},
      {"key length 2^32 - 1", derive(0xFFFFFFFFu), initialization("Failed to set key length"), kept},
      {"password of 2^31 bytes", derive_from(0x80000000u, 0), initialization("Failed to set password"), kept},
      {"password of 2^32 - 1 bytes", derive_from(0xFFFFFFFFu, 0), initialization("Failed to set password"),
       kept},
      {"salt of 2^31 bytes", derive_from(0, 0x80000000u), initialization("Failed to set salt"), kept},
      {"salt of 2^32 - 1 bytes", derive_from(0, 0xFFFFFFFFu), initialization("Failed to set salt"), kept},
  });
  // This has to be read before the next table, whose row does reach the allocator and raises the
  // maximum.
  EXPECT_EQ(largest_refused, 0u);
  // The largest length OpenSSL takes is the caller's to ask for; here the storage is short.
  run_table({{"key length 2^31 - 1, storage short", derive(0x7FFFFFFFu), out_of_memory, kept}});
  EXPECT_EQ(largest_refused, 0x7FFFFFFFu);
  // RFC 6070, c = 1: the first byte of 0c60c80f...
  derive(1)();
  // The same service object still works after all the refusals, and the four bytes of the old
  // output shrink to the single byte asked for.
  EXPECT_EQ(bytes_of(out.get()), bytes{0x0c});
}

TEST_F(BadInput, Pkcs8Converter) {
  auto converter = get<QELi_crypto_pkcs8_to_binary_converter>(names::crypto_pkcs8_to_binary_converter);
  ASSERT_TRUE(converter);
  const bytes pkcs8 = fixture("rsa2048.pk8.der");
  auto out = buffer_of(bytes_of("kept"));
  auto kept = [&] { EXPECT_EQ(bytes_of(out.get()), bytes_of("kept")); };
  // Each row owns a copy of its input. The temporary buffer made from it lives until the end of
  // the full expression, so it outlasts the call to convert.
  auto convert = [&](bytes input) {
    return [&, input] { converter->convert(buffer_of(input).get(), out.get()); };
  };
  // Takes the first n bytes. n must not exceed the fixture's length, since an iterator moved past
  // the end is undefined.
  auto cut = [&](std::size_t n) {
    return bytes(pkcs8.begin(), pkcs8.begin() + static_cast<std::ptrdiff_t>(n));
  };
  bytes foreign = pkcs8;
  foreign[0] = 0x31;  // a SET where the SEQUENCE belongs
  const failure_check undecodable = initialization("Failed to decode PKCS8 key");
  // The cuts stop at successive depths of the DER. Four bytes hold the outer tag and a length in
  // its long form, with none of the content announced; twelve bytes end inside the algorithm
  // identifier; half the file ends inside the key itself.
  run_table({
      {"null input", [&] { converter->convert(nullptr, out.get()); }, null_pointer(), kept},
      {"null output", [&] { converter->convert(buffer_of(pkcs8).get(), nullptr); }, null_pointer()},
      {"1 byte", convert(cut(1)), undecodable, kept},
      {"tag and length only", convert(cut(4)), undecodable, kept},
      {"cut inside the algorithm identifier", convert(cut(12)), undecodable, kept},
      {"cut in half", convert(cut(pkcs8.size() / 2)), undecodable, kept},
      {"outer SET", convert(foreign), undecodable, kept},
      {"DSA key", convert(fixture("dsa2048.private.der")), undecodable, kept},
  });
}

// One buffer as input and output: the result is what separate buffers give.
TEST_F(BadInput, SymmetricEncryptorWithOneBufferAsInputAndOutput) {
  auto encryptor = get<QELi_crypto_sym_encryptor>(names::crypto_sym_encryptor);
  ASSERT_TRUE(encryptor);
  const bytes key = pattern(32);
  // 37 bytes is not a whole number of 16-byte blocks. CBC and ECB pad it to 48, so a shared buffer
  // must grow while it is still the source; CFB keeps it at 37.
  const bytes text = pattern(37);
  const bytes seed = pattern(16, 0x40);
  for (const char16_t* name : {u"AES_256_CBC", u"AES_256_CFB", u"AES_256_ECB"}) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(name)));
    auto separate = record();
    encryptor->encrypt(name, buffer_of(key).get(), buffer_of(text).get(), separate.get(),
                       buffer_of(seed).get());
    const bytes expected = bytes_of(separate->encrypted_data());

    auto rec = record();
    // A borrowed pointer to the buffer inside the record: it carries no reference of its own and
    // is good only while rec lives.
    QELi_buffer* own = rec->encrypted_data();
    own->assign(text.data(), static_cast<uint32_t>(text.size()));
    encryptor->encrypt(name, buffer_of(key).get(), own, rec.get(), buffer_of(seed).get());
    EXPECT_EQ(bytes_of(own), expected) << "plaintext in the record's own buffer";
    EXPECT_EQ(rec->plaintext_length(), 37);

    // Depends on the encryption just above, which left both the ciphertext and the algorithm id in
    // rec. The output buffer is the very one the ciphertext is read from.
    encryptor->decrypt(buffer_of(key).get(), rec.get(), own, buffer_of(seed).get());
    EXPECT_EQ(bytes_of(own), text) << "plaintext written over the record's ciphertext";

    // The previous call left its output in own, so the buffer is loaded afresh before it serves as
    // the key, and once more before it serves as the seed.
    own->assign(key.data(), static_cast<uint32_t>(key.size()));
    encryptor->encrypt(name, own, buffer_of(text).get(), rec.get(), buffer_of(seed).get());
    EXPECT_EQ(bytes_of(own), expected) << "key in the record's own buffer";

    own->assign(seed.data(), static_cast<uint32_t>(seed.size()));
    encryptor->encrypt(name, buffer_of(key).get(), buffer_of(text).get(), rec.get(), own);
    EXPECT_EQ(bytes_of(own), expected) << "seed in the record's own buffer";

    auto k = buffer_of(key);
    // Reads the ciphertext from separate, which has not been written since the reference run. The
    // 32-byte key buffer has to take 37 bytes of text, so the key must be used before it is
    // overwritten.
    encryptor->decrypt(k.get(), separate.get(), k.get(), buffer_of(seed).get());
    EXPECT_EQ(bytes_of(k.get()), text) << "plaintext written over the key";
  }
}

TEST_F(BadInput, DigestsPbkdf2AndPkcs8WithOneBufferAsInputAndOutput) {
  auto digest = get<QELi_crypto_digest_gen>(names::crypto_digest_gen);
  auto b = buffer_of(bytes_of("abc"));
  // Three input bytes are replaced by a 32-byte digest, so the buffer also has to grow beyond the
  // input it held.
  digest->compute_digest(b.get(), b.get(), u"SHA256");  // FIPS 180-2, B.1
  EXPECT_EQ(to_hex(bytes_of(b.get())), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // RFC 6070, c = 2.
  auto pbkdf2 = get<QELi_crypto_pkcs5_hash_gen2>(names::crypto_pkcs5_hash_gen2);
  const std::string expected = "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957";
  int32_t algorithm = 0;
  auto password = buffer_of(bytes_of("password"));
  auto salt = buffer_of(bytes_of("salt"));
  pbkdf2->derive_key(password.get(), salt.get(), 2, 20, &algorithm, password.get());
  EXPECT_EQ(to_hex(bytes_of(password.get())), expected) << "password as output";
  // password now holds the first derived key, so a fresh buffer supplies the text again. salt is
  // still intact, as the first call only read it.
  pbkdf2->derive_key(buffer_of(bytes_of("password")).get(), salt.get(), 2, 20, &algorithm, salt.get());
  EXPECT_EQ(to_hex(bytes_of(salt.get())), expected) << "salt as output";

  auto converter = get<QELi_crypto_pkcs8_to_binary_converter>(names::crypto_pkcs8_to_binary_converter);
  auto key = buffer_of(fixture("rsa2048.pk8.der"));
  // The PKCS #1 key sits inside the PKCS #8 wrapping, so the result is shorter than the input it
  // replaces. Leftover bytes at the end would make the comparison fail.
  converter->convert(key.get(), key.get());
  EXPECT_EQ(bytes_of(key.get()), fixture("rsa2048.pkcs1.der"));
}

}  // namespace
}  // namespace qel::test
