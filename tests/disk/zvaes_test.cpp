// ZVAES-256-CBC: the worked examples, the construction against a plain model on
// OpenSSL's AES-256, the IV blocks of each operation, the table contract and the
// vector-state rule.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "core/cpu_features.h"
#include "disk/alg_info.h"
#include "disk/builders.h"
#include "disk/constants.h"
#include "qel/error_codes.h"
#include "support/hex.h"
#include "xmm_probe.h"
#include "zvaes_rc5_round_trip.h"

namespace {

using qel::test::from_hex;
using qel::test::pattern;
using bytes = std::vector<uint8_t>;

// SP 800-38A, Appendix F: the AES-256 key and the plaintext.
const bytes sp800_38a_key = from_hex("603deb1015ca71be2b73aef0857d7781 1f352c073b6108d72d9810a30914dff4");
// Four blocks; the tests below use the first one or two.
const bytes sp800_38a_plain = from_hex(
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");

// The construction written out on OpenSSL's AES-256 (ECB, one block per call).
class model {
 public:
  explicit model(const bytes& key) : key_(key) {}
  bytes block(bool encrypt, const bytes& in) const {
    bytes out(16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key_.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), 16);
    EVP_CIPHER_CTX_free(ctx);
    return out;
  }
  static bytes iv_of(uint32_t v) {
    bytes iv(16);
    for (size_t i = 0; i < iv.size(); ++i) {
      iv[i] = uint8_t(v >> (8 * (i % 4)));
    }
    return iv;
  }
  bytes unit(bool encrypt, const bytes& iv, bytes data) const {
    const size_t full = data.size() / 16 * 16;
    bytes chain = iv;
    for (size_t i = 0; i < full; i += 16) {
      bytes b(data.begin() + i, data.begin() + i + 16);
      bytes out;
      if (encrypt) {
        for (int j = 0; j < 16; ++j) {
          b[j] ^= chain[j];
        }
        out = block(true, b);
        chain = out;
      } else {
        out = block(false, b);
        for (int j = 0; j < 16; ++j) {
          out[j] ^= chain[j];
        }
        chain = b;
      }
      std::copy(out.begin(), out.end(), data.begin() + i);
    }
    bytes r(qel::disk::tail_seed, qel::disk::tail_seed + 16);
    for (size_t i = full; i < data.size(); ++i) {
      for (int j = 0; j < 16; ++j) {
        r[j] ^= iv[j];
      }
      r = block(true, r);
      const uint8_t in = data[i];
      data[i] = in ^ r[15];
      r.insert(r.begin(), encrypt ? data[i] : in);
      r.pop_back();
    }
    return data;
  }
  bytes multipass(bool encrypt, uint32_t sector, bytes data) const {
    for (int pass = 0; pass < 5; ++pass) {
      if (pass > 0) {
        std::reverse(data.begin(), data.end());
      }
      data = unit(encrypt, iv_of(sector), data);
    }
    return data;
  }

 private:
  bytes key_;
};

// Gives each test a freshly built table, a keyed context and a model under the same key, so that
// the two can be compared directly.
class ZvaesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The assertions end the test here if the table or the key fails, before a slot is called
    // through an unfilled table.
    ASSERT_TRUE(qel::disk::build_zvaes_256_cbc(t_));
    context_.assign(512, 0);
    ASSERT_EQ(t_.set_key(32, sp800_38a_key.data(), 512, context_.data()), 0u);
  }
  disk_alg_ops t_{};
  bytes context_;
  model model_{sp800_38a_key};
};

// Fixed ciphertexts for sector 1 over two blocks. Each decryption puts the plaintext back in data,
// so the multipass example starts from the same input as the single pass.
TEST_F(ZvaesTest, WorkedExamplesOnSp800_38aKeyAndPlaintext) {
  bytes data(sp800_38a_plain.begin(), sp800_38a_plain.begin() + 32);
  EXPECT_EQ(t_.crypt_sectors(1, context_.data(), 1, 32, 1, data.data()), 0u);
  EXPECT_EQ(data, from_hex("1c9514a2c4d0e75f429093d4296c9680 02c9ddb3f8e632bdcc97aa1b50837d3b"));
  EXPECT_EQ(t_.crypt_sectors(0, context_.data(), 1, 32, 1, data.data()), 0u);
  EXPECT_EQ(data, bytes(sp800_38a_plain.begin(), sp800_38a_plain.begin() + 32));

  EXPECT_EQ(t_.crypt_sector_multipass(1, context_.data(), 1, 32, data.data()), 0u);
  EXPECT_EQ(data, from_hex("7bd91318c7191ae09492899e6276ce5b eb99bbc7d34cb7656d5e7f1bc1f61235"));
  EXPECT_EQ(t_.crypt_sector_multipass(0, context_.data(), 1, 32, data.data()), 0u);
  EXPECT_EQ(data, bytes(sp800_38a_plain.begin(), sp800_38a_plain.begin() + 32));
}

// Checks the two smallest cases by hand, without model::unit: one whole block, where CBC is a
// single encryption, and one byte, where only the tail step runs.
TEST_F(ZvaesTest, OneBlockIsEOfPlainXorIvAndOneByteIsMaskedByTheSeededRegister) {
  const uint32_t v = 0x01020304;
  bytes block(sp800_38a_plain.begin(), sp800_38a_plain.begin() + 16);
  bytes x = block;
  for (int i = 0; i < 16; ++i) {
    x[i] ^= model::iv_of(v)[i];
  }
  const bytes plain = block;
  t_.crypt_sectors(1, context_.data(), v, 16, 1, block.data());
  EXPECT_EQ(block, model_.block(true, x));

  // AES-256-CBC encrypts the IV block first: the same key and sector differ.
  disk_alg_ops aes{};
  ASSERT_TRUE(qel::disk::build_aes_256_cbc(aes));
  bytes aes_context(512);
  ASSERT_EQ(aes.set_key(32, sp800_38a_key.data(), 512, aes_context.data()), 0u);
  bytes by_aes = plain;
  aes.crypt_sectors(1, aes_context.data(), v, 16, 1, by_aes.data());
  EXPECT_NE(by_aes, block);

  // The expected mask is built as the tail does it for its first byte: seed XOR IV, encrypted,
  // last byte taken.
  bytes r(qel::disk::tail_seed, qel::disk::tail_seed + 16);
  for (int i = 0; i < 16; ++i) {
    r[i] ^= model::iv_of(v)[i];
  }
  uint8_t b = 0x5A;
  t_.crypt_sectors(1, context_.data(), v, 1, 1, &b);
  EXPECT_EQ(b, uint8_t(0x5A ^ model_.block(true, r)[15]));
}

// The lengths cover tail only (1, 5, 15), whole blocks only (16, 64, 512) and both together (17,
// 31, 33, 100, 520). Decryption is run on the same arbitrary bytes, so it is compared with the
// model by itself and not merely as the inverse of encryption.
TEST_F(ZvaesTest, OperationsMatchTheModel) {
  for (uint32_t len : {1u, 5u, 15u, 16u, 17u, 31u, 33u, 64u, 100u, 512u, 520u}) {
    SCOPED_TRACE("length " + std::to_string(len));
    for (bool enc : {true, false}) {
      const bytes in = pattern(3 * size_t(len), len);
      const bytes unit(in.begin(), in.begin() + len);

      bytes d = unit;
      t_.crypt_sector_multipass(enc, context_.data(), 0xA1B2C3D4, len, d.data());
      EXPECT_EQ(d, model_.multipass(enc, 0xA1B2C3D4, unit));

      d = in;
      t_.crypt_sectors(enc, context_.data(), 0xFFFFFFFF, len, 3, d.data());
      for (uint32_t k = 0; k < 3; ++k) {
        // The sum wraps in 32 bits: the three units have the sector numbers 0xFFFFFFFF, 0 and 1.
        const bytes want = model_.unit(enc, model::iv_of(0xFFFFFFFF + k),
                                       bytes(in.begin() + k * len, in.begin() + (k + 1) * len));
        EXPECT_EQ(bytes(d.begin() + k * len, d.begin() + (k + 1) * len), want) << "unit " << k;
      }

      // The first four bytes read as little-endian 0x40302010 and are repeated to fill the IV
      // block. The 0xEE bytes would change the result if they were used.
      const uint8_t iv[16] = {0x10, 0x20, 0x30, 0x40, 0xEE, 0xEE, 0xEE, 0xEE,
                              0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
      d.assign(len, 0);
      EXPECT_EQ(t_.crypt_with_iv(enc, context_.data(), 16, iv, len, 1, unit.data(), d.data(), 0), 0u);
      EXPECT_EQ(d, model_.unit(enc, model::iv_of(0x40302010), unit));
    }
  }
}

// An IV of four bytes or more counts by its first four, repeated as for a sector number; a shorter
// or null one gives a block of zeros.
TEST_F(ZvaesTest, CryptWithIvUsesFourIvBytesOrNone) {
  const bytes p = pattern(32, 3);
  auto with_iv = [&](uint32_t iv_len, const uint8_t* iv) {
    bytes out(32);
    EXPECT_EQ(t_.crypt_with_iv(1, context_.data(), iv_len, iv, 32, 1, p.data(), out.data(), 0), 0u);
    return out;
  };
  const uint8_t iv_a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t iv_b[8] = {1, 2, 3, 4, 9, 9, 9, 9};
  const uint8_t iv_c[3] = {7, 7, 7};
  EXPECT_EQ(with_iv(8, iv_a), model_.unit(true, model::iv_of(0x04030201), p));
  EXPECT_EQ(with_iv(8, iv_a), with_iv(8, iv_b)) << "only the first four bytes count";
  EXPECT_EQ(with_iv(4, iv_a), with_iv(8, iv_a));
  EXPECT_EQ(with_iv(3, iv_c), model_.unit(true, bytes(16, 0), p)) << "shorter than 4: zero IV block";
  // A null pointer wins over its stated length of 16, and a length of 0 wins over a valid pointer.
  EXPECT_EQ(with_iv(16, nullptr), with_iv(0, iv_a)) << "no IV: zero IV block";
}

// 24 bytes are one block and a half, so two such units are refused while a single one is accepted.
// The refusal comes after the input has been copied: on this error the output holds the plaintext,
// not its old contents.
TEST_F(ZvaesTest, CryptWithIvRejectsSeveralUnitsOfAPartialBlockAfterItsCopy) {
  const bytes p = pattern(48, 4);
  bytes out(48, 0);
  EXPECT_EQ(t_.crypt_with_iv(1, context_.data(), 0, nullptr, 24, 2, p.data(), out.data(), 0),
            qel::error_disk_unit_size);
  EXPECT_EQ(out, p);
  EXPECT_EQ(t_.crypt_with_iv(1, context_.data(), 0, nullptr, 24, 1, p.data(), out.data(), 0), 0u);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 24),
            model_.unit(true, bytes(16, 0), bytes(p.begin(), p.begin() + 24)));
  // Three equal units under one IV come out equal.
  bytes three(48 * 3);
  // The IV starts afresh for each unit. Chaining across units, or counting the IV up, would make
  // the first and third differ.
  for (int k = 0; k < 3; ++k) {
    std::copy(p.begin(), p.end(), three.begin() + 48 * k);
  }
  EXPECT_EQ(t_.crypt_with_iv(1, context_.data(), 0, nullptr, 48, 3, three.data(), three.data(), 0), 0u);
  EXPECT_EQ(bytes(three.begin(), three.begin() + 48), bytes(three.begin() + 96, three.end()));
  EXPECT_EQ(bytes(three.begin(), three.begin() + 48), model_.unit(true, bytes(16, 0), p));
}

// set_key checks the sizes before it writes, so a refused call leaves the context as it was.
TEST_F(ZvaesTest, SetKeyAndClearKey) {
  const bytes key48 = pattern(48, 5);
  bytes a(512, 0x33), b(512, 0x33);
  EXPECT_EQ(t_.set_key(31, key48.data(), 512, a.data()), qel::error_disk_key_too_short);
  EXPECT_EQ(t_.set_key(32, key48.data(), 511, a.data()), qel::error_disk_context_too_small);
  // With both sizes too small the context error is the one returned, which fixes the order of the
  // checks.
  EXPECT_EQ(t_.set_key(31, key48.data(), 511, a.data()), qel::error_disk_context_too_small);
  EXPECT_EQ(a, bytes(512, 0x33)) << "untouched on failure";
  EXPECT_EQ(t_.set_key(48, key48.data(), 512, a.data()), 0u);
  EXPECT_EQ(t_.set_key(32, key48.data(), 512, b.data()), 0u);
  EXPECT_EQ(a, b) << "a longer key uses its first 32 bytes";

  // clear_key takes no size and zeroes 512 bytes. The buffer is 8 bytes longer to show that byte
  // 512, the first one past the context, is left alone.
  bytes c(520, 0x77);
  EXPECT_EQ(t_.clear_key(c.data()), 0u);
  EXPECT_EQ(bytes(c.begin(), c.begin() + 512), bytes(512, 0));
  EXPECT_EQ(c[512], 0x77);
}

// Unprovided slots must be null, so that a caller can test a pointer before using it.
TEST_F(ZvaesTest, TableHoldsExactlyTheProvidedSlots) {
  disk_alg_info info{};
  t_.get_alg_info(&info);
  EXPECT_EQ(std::memcmp(&info, &qel::disk::zvaes_256_cbc_info, sizeof info), 0);
  EXPECT_NE(t_.copy_key, nullptr);
  EXPECT_EQ(t_.unused6, nullptr);
  EXPECT_EQ(t_.reserved_op, nullptr);
  for (void* p : t_.unused) {
    EXPECT_EQ(p, nullptr);
  }
  uint8_t key[4] = {1, 2, 3, 4}, out[3] = {};
  // The copy is cut to the room in the destination and still succeeds: four key bytes into three
  // give the first three.
  EXPECT_EQ(t_.copy_key(4, key, 3, out), 0u);
  EXPECT_EQ(bytes(out, out + 3), bytes({1, 2, 3}));
}

TEST_F(ZvaesTest, EverySlotRoundTrips) { qel::test::expect_round_trips(t_, context_.data(), 16); }

#if QEL_TEST_HAS_XMM_PROBE
// Wherever the transforms compute on vector registers (the AES instructions, or the
// vector permutes without them, with full-width or XMM state) they keep XMM0 to XMM7
// unless the caller passed KEEP_VECTOR_STATE.
void expect_xmm0_to_7_kept(const disk_alg_ops& t_, const bytes& context_) {
  qel::test::xmm_values in{};
  for (int r = 0; r < 8; ++r) {
    for (int i = 0; i < 16; ++i) {
      in.bytes[r][i] = uint8_t(0x11 * r + i);
    }
  }
  bytes data = pattern(4096, 6), dest(4096);
  const auto ctx = reinterpret_cast<uintptr_t>(context_.data());
  const auto d = reinterpret_cast<uintptr_t>(data.data());
  const auto out = reinterpret_cast<uintptr_t>(dest.data());
  const uint8_t iv[16] = {};
  struct call {
    const char* name;
    const void* fn;
    uintptr_t args[9];
  };
  const call calls[] = {
      {"slot 3", reinterpret_cast<const void*>(t_.crypt_sector_multipass), {1, ctx, 7, 4096, d}},
      {"slot 4", reinterpret_cast<const void*>(t_.crypt_sectors), {1, ctx, 7, 512, 8, d}},
      {"slot 7",
       reinterpret_cast<const void*>(t_.crypt_with_iv),
       {1, ctx, 16, reinterpret_cast<uintptr_t>(iv), 512, 8, d, out, 0}},
      {"slot 8", reinterpret_cast<const void*>(t_.crypt_sector_multipass_ex), {0, ctx, 7, 4095, d, 0}},
      {"slot 9", reinterpret_cast<const void*>(t_.crypt_sectors_ex), {0, ctx, 7, 512, 8, d, out, 0}},
      {"slot 9, nothing to do",
       reinterpret_cast<const void*>(t_.crypt_sectors_ex),
       {0, ctx, 7, 0, 8, d, out, 0}},
  };
  for (const auto& c : calls) {
    qel::test::xmm_values after{};
    EXPECT_EQ(qel::test::call_with_xmm_probe(c.fn, c.args, in, after), 0u) << c.name;
    EXPECT_EQ(std::memcmp(&in, &after, sizeof in), 0) << c.name;
  }
}

TEST_F(ZvaesTest, TransformsKeepXmm0To7WhereTheyUseVectorRegisters) {
  using qel::cpu::feature;
  auto build_with = [](std::initializer_list<feature> masked) {
    for (feature f : masked) qel::cpu::clear(f);
    disk_alg_ops t{};
    EXPECT_TRUE(qel::disk::build_zvaes_256_cbc(t));
    qel::cpu::restore();
    return t;
  };
  const disk_alg_ops portable = build_with({feature::aes, feature::ssse3});
  int checked = 0;
  for (const disk_alg_ops& t :
       {build_with({}), build_with({feature::aes}), build_with({feature::aes, feature::avx2}),
        build_with({feature::aes, feature::avx})}) {
    if (t.crypt_sectors_ex == portable.crypt_sectors_ex) {
      continue;  // the portable transforms keep no vector state
    }
    ++checked;
    expect_xmm0_to_7_kept(t, context_);
  }
  if (checked == 0) {
    GTEST_SKIP() << "neither AES instructions nor SSSE3: ZVAES-256-CBC keeps no vector state";
  }
}
#endif

}  // namespace
