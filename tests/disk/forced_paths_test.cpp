// Every processor-specific path of ZVAES-256-CBC, RC5-12, RC5-18 and AES-256-CBC against the
// portable reference: each table is built with the CPU-feature module forcing one
// path (features masked), and every slot must give the bytes of the table built with
// all of them masked, on random keys, sectors (near the 32-bit wrap too), lengths
// and counts, both directions. Then the full-width vector-state rule on each path.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu_features.h"
#include "disk/aes/aes_256_cbc.h"
#include "disk/aes/aes_256_cbc_vaes.h"
#include "disk/builders.h"
#include "disk/chosen_path.h"
#include "disk/zvaes/zvaes_aesni.h"
#include "stack_capture.h"
#include "support/instrumented.h"
#include "wide_state_check.h"

namespace {

using qel::cpu::feature;
using bytes = std::vector<uint8_t>;

struct algorithm {
  const char* name;
  bool (*build)(disk_alg_ops&);
  uint32_t block;
  uint32_t context_bytes;
  uint32_t key_bytes;
  // On a processor with AVX, with KEEP_VECTOR_STATE clear, in every slot except the
  // scalar ones of RC5 (slots 3, 7, 8 and short runs), which save nothing.
  bool vector_slots_only;
};

const algorithm algorithms[] = {
    {"ZVAES-256-CBC", qel::disk::build_zvaes_256_cbc, 16, 512, 32, false},
    {"RC5-12", qel::disk::build_rc5_12, 8, 256, 16, true},
    {"RC5-18", qel::disk::build_rc5_18, 8, 256, 128, true},
    {"AES-256-CBC", qel::disk::build_aes_256_cbc, 16, 512, 32, false},
};

// The features whose absence forces each path, from the widest down; the last row
// masks everything a path could use and builds the reference.
// (Without the AES instructions ZVAES-256-CBC runs on the vector permutes.)
const std::vector<std::vector<feature>> forcings = {
    {},
    {feature::avx512f},
    {feature::avx512f, feature::vaes},
    {feature::avx512f, feature::vaes, feature::avx2},
    {feature::avx512f, feature::vaes, feature::avx2, feature::avx},
    {feature::avx512f, feature::vaes, feature::aes},
    {feature::avx512f, feature::vaes, feature::aes, feature::avx2},
    {feature::avx512f, feature::vaes, feature::aes, feature::avx2, feature::avx},
};
const std::vector<feature> everything = {feature::avx512f, feature::vaes, feature::avx2,
                                         feature::avx,     feature::aes,  feature::ssse3};

disk_alg_ops build_with(const algorithm& alg, const std::vector<feature>& masked) {
  for (feature f : masked) qel::cpu::clear(f);
  disk_alg_ops t{};
  EXPECT_TRUE(alg.build(t));
  qel::cpu::restore();
  return t;
}

// The features masked to force a table onto its path, for messages.
std::string path_name(const algorithm& alg, const disk_alg_ops& table) {
  static const char* const names[] = {"avx512f", "vaes", "avx2", "avx", "aes", "ssse3"};
  for (const auto& masked : forcings) {
    if (build_with(alg, masked).crypt_sectors_ex != table.crypt_sectors_ex) continue;
    std::string name = "the path with";
    if (masked.empty()) name += " every feature";
    for (feature f : masked) {
      for (size_t i = 0; i < everything.size(); ++i) {
        if (everything[i] == f)
          name += std::string(i == 0 || name.back() == 'h' ? " " : ", ") + names[i] + " masked";
      }
    }
    return name;
  }
  return "the portable path";
}

// The distinct tables the forcings give (same transforms, same table).
std::vector<disk_alg_ops> paths_of(const algorithm& alg) {
  std::vector<disk_alg_ops> tables;
  for (const auto& masked : forcings) {
    disk_alg_ops t = build_with(alg, masked);
    if (std::none_of(tables.begin(), tables.end(),
                     [&](const disk_alg_ops& o) { return o.crypt_sectors_ex == t.crypt_sectors_ex; })) {
      tables.push_back(t);
    }
  }
  return tables;
}

// Each trial's input runs through the reference once and through every path, which
// must give its bytes in every slot.
void expect_same_bytes(const algorithm& alg, const std::vector<disk_alg_ops>& paths, const disk_alg_ops& ref,
                       uint64_t seed) {
  std::vector<std::string> names;
  for (const disk_alg_ops& path : paths) names.push_back(path_name(alg, path));
  std::mt19937_64 rng(seed);
  std::vector<uint32_t> lengths;
  for (uint32_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (uint32_t n : {512u, 520u, 4096u, 1000u, 2048u}) lengths.push_back(n);
  // The fixed run shapes come first; instrumented builds run fewer random trials after them.
  const int trials = QEL_TEST_INSTRUMENTED ? 200 : 600;
  for (int trial = 0; trial < trials; ++trial) {
    bytes key(alg.key_bytes);
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    bytes context(alg.context_bytes);
    ASSERT_EQ(ref.set_key(alg.key_bytes, key.data(), alg.context_bytes, context.data()), 0u);
    uint32_t length = lengths[rng() % lengths.size()];
    uint32_t count = 1 + static_cast<uint32_t>(rng() % (length > 2048 ? 9 : 40));
    // Long runs of units 1 KiB apart and more (staggered lanes), split into runs of
    // one to four registers of lanes, the last ones partly filled; then counts around
    // the largest batch of the VAES path (24 units, so 25 and 49 split in two and
    // three) and an odd count that fills every register but one lane; then the
    // batches of the 512-bit path (64 units in sixteen registers of four, so 65 and
    // 129 split in two and three; 63 leaves a register one lane short), staggered
    // (2 KiB and more) and not; the largest RC5 run (64 units) and one past it,
    // unstaggered with one to three blocks past the last whole step, a partial block
    // and more than two runs.
    const struct {
      uint32_t length, count;
    } runs[] = {{4096, 33}, {2048, 40}, {2048, 32}, {4096, 27}, {2048, 64}, {4096, 23}, {4096, 24},
                {4096, 25}, {2048, 49}, {512, 48},  {512, 25},  {4096, 64}, {2048, 65}, {512, 129},
                {1024, 63}, {4096, 61}, {528, 64},  {520, 66},  {4096, 65}, {1024, 61}, {1028, 64},
                {1032, 47}, {520, 129}, {1024, 9},  {1016, 20}, {1040, 35}};
    if (trial < static_cast<int>(std::size(runs))) {
      length = runs[trial].length;
      count = runs[trial].count;
    }
    // The counts where the batches change shape: batches of eight units (seven on
    // i686 where the blocks are not 16-byte aligned), one chain more to take up a
    // remainder of one or two units, a remainder of three, and runs of several such
    // batches.
    static const uint32_t batch_counts[] = {7, 8, 9, 14, 15, 16, 17, 18, 22, 23, 31, 33, 63, 64, 65};
    const int batch_case = trial - static_cast<int>(std::size(runs));
    const bool batch_trial = batch_case >= 0 && batch_case < 2 * static_cast<int>(std::size(batch_counts));
    if (batch_trial) {  // each count both ways, a tail on every other count
      count = batch_counts[batch_case / 2];
      length = (batch_case / 2) % 2 == 0 ? 520 : 512;
    }
    const uint32_t sector =
        (rng() & 1) ? static_cast<uint32_t>(0 - 1 - rng() % 48) : static_cast<uint32_t>(rng());
    const uint32_t drawn = static_cast<uint32_t>(rng() & 1);
    const uint32_t encrypt = batch_trial ? static_cast<uint32_t>(batch_case & 1) : drawn;
    const uint32_t flags = static_cast<uint32_t>(rng() & 1);
    bytes data(static_cast<size_t>(length) * count);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    uint8_t iv[16];
    for (auto& b : iv) b = static_cast<uint8_t>(rng());
    SCOPED_TRACE(testing::Message() << "trial " << trial << " length " << length << " count " << count
                                    << " sector " << sector << " encrypt " << encrypt);
    const uint8_t* c = context.data();
    const uint32_t units = length % alg.block == 0 ? count : 1;
    // The reference's bytes for slots 4, 9, 7, 3 and 8.
    bytes expected[5] = {data, bytes(data.size()), data, data, data};
    ref.crypt_sectors(encrypt, c, sector, length, count, expected[0].data());
    ref.crypt_sectors_ex(encrypt, c, sector, length, count, data.data(), expected[1].data(), flags);
    EXPECT_EQ(
        ref.crypt_with_iv(encrypt, c, 16, iv, length, units, expected[2].data(), expected[2].data(), flags),
        0u);
    ref.crypt_sector_multipass(encrypt, c, sector, length, expected[3].data());
    ref.crypt_sector_multipass_ex(encrypt, c, sector, length, expected[4].data(), flags);
    for (size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(names[i]);
      const disk_alg_ops& path = paths[i];
      bytes a = data;
      path.crypt_sectors(encrypt, c, sector, length, count, a.data());
      ASSERT_EQ(expected[0], a) << "slot 4";
      bytes ad(data.size());
      path.crypt_sectors_ex(encrypt, c, sector, length, count, data.data(), ad.data(), flags);
      ASSERT_EQ(expected[1], ad) << "slot 9";
      a = data;
      EXPECT_EQ(path.crypt_with_iv(encrypt, c, 16, iv, length, units, a.data(), a.data(), flags), 0u);
      ASSERT_EQ(expected[2], a) << "slot 7";
      a = data;
      path.crypt_sector_multipass(encrypt, c, sector, length, a.data());
      ASSERT_EQ(expected[3], a) << "slot 3";
      a = data;
      path.crypt_sector_multipass_ex(encrypt, c, sector, length, a.data(), flags);
      ASSERT_EQ(expected[4], a) << "slot 8";
    }
  }
}

TEST(ForcedPaths, EveryPathGivesTheBytesOfThePortableReference) {
  for (const algorithm& alg : algorithms) {
    SCOPED_TRACE(alg.name);
    expect_same_bytes(alg, paths_of(alg), build_with(alg, everything), 77);
  }
}

// The run shapes where the RC5 lanes change how they share the units out, in both
// directions, in place at an odd address and out of place between two others: the
// first run of five groups of lanes (33 units; 32 stay with up to four groups), five
// and six whole groups and one unit more, eight and sixteen groups (the largest run of the
// six-chain encryption) and one unit past them (two runs), the shortest units it
// takes (four blocks), one to three blocks past the last whole step of four, and
// units 1 KiB apart or a multiple of that (started one after another) with as few
// steps as the stagger allows.
TEST(ForcedPaths, Rc5LaneRunShapesGiveTheBytesOfThePortableReference) {
  const struct {
    uint32_t length, count;
  } shapes[] = {{32, 33},    {32, 32},   {1024, 33},  {520, 40},  {32, 41},   {32, 40},
                {40, 47},    {1024, 41}, {4096, 48},  {2048, 49}, {48, 64},   {56, 65},
                {1024, 128}, {536, 129}, {2056, 100}, {256, 55},  {1024, 97}, {520, 200}};
  for (size_t a = 1; a <= 2; ++a) {
    const algorithm& alg = algorithms[a];
    SCOPED_TRACE(alg.name);
    const disk_alg_ops ref = build_with(alg, everything);
    std::mt19937_64 rng(31 + a);
    for (const disk_alg_ops& path : paths_of(alg)) {
      SCOPED_TRACE(path_name(alg, path));
      for (const auto& shape : shapes) {
        bytes key(alg.key_bytes), context(alg.context_bytes);
        for (auto& b : key) b = static_cast<uint8_t>(rng());
        ASSERT_EQ(ref.set_key(alg.key_bytes, key.data(), alg.context_bytes, context.data()), 0u);
        const size_t n = static_cast<size_t>(shape.length) * shape.count;
        bytes data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        const uint32_t sector = static_cast<uint32_t>(rng());
        for (uint32_t encrypt : {1u, 0u}) {
          SCOPED_TRACE(testing::Message()
                       << "length " << shape.length << " count " << shape.count << " encrypt " << encrypt);
          bytes expected = data;
          ref.crypt_sectors(encrypt, context.data(), sector, shape.length, shape.count, expected.data());
          bytes in_place(n + 3);
          std::copy(data.begin(), data.end(), in_place.begin() + 3);
          path.crypt_sectors(encrypt, context.data(), sector, shape.length, shape.count, in_place.data() + 3);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), in_place.begin() + 3)) << "slot 4";
          bytes source(n + 5), destination(n + 1);
          std::copy(data.begin(), data.end(), source.begin() + 5);
          path.crypt_sectors_ex(encrypt, context.data(), sector, shape.length, shape.count, source.data() + 5,
                                destination.data() + 1, 0);
          ASSERT_TRUE(std::equal(expected.begin(), expected.end(), destination.begin() + 1)) << "slot 9";
        }
      }
    }
  }
}

TEST(ForcedPaths, EachPathThisProcessorRunsIsBuiltAndForcedOnce) {
  // ZVAES-256-CBC: 256-bit VAES, the AES instructions with full-width or XMM state,
  // the vector permutes in AVX2, or SSSE3 with full-width or XMM state (the portable
  // code is the reference); RC5: AVX-512 and AVX2 lanes and scalar.
  const bool wide = qel::cpu::has(feature::avx);
  const bool ssse3 = qel::cpu::has(feature::ssse3);
  const size_t zvaes = (qel::cpu::has(feature::aes) ? (wide ? 2 : 1) : 0) +
                       (qel::disk::zvaes_vaes() != nullptr ? 1 : 0) +
                       (qel::disk::zvaes_vaes512() != nullptr && qel::disk::vaes512_preferred() ? 1 : 0) +
                       (ssse3 ? (wide ? 2 : 1) + (wide && qel::cpu::has(feature::avx2) ? 1 : 0) : 1);
  const size_t rc5 =
      1 + (wide && qel::cpu::has(feature::avx2) ? 1 : 0) + (wide && qel::cpu::has(feature::avx512f) ? 1 : 0);
  EXPECT_EQ(paths_of(algorithms[0]).size(), zvaes);
  EXPECT_EQ(paths_of(algorithms[1]).size(), rc5);
  EXPECT_EQ(paths_of(algorithms[2]).size(), rc5);
  // AES-256-CBC has the same paths as ZVAES-256-CBC (512-bit and 256-bit VAES, AES-NI,
  // the vector permutes).
  EXPECT_EQ(paths_of(algorithms[3]).size(), zvaes);
  // 256-bit VAES is in every x86 build (x86-64, i686, Windows) where the processor has it.
  if (wide && qel::cpu::has(feature::vaes) && qel::cpu::has(feature::avx2) && qel::cpu::has(feature::aes)) {
    EXPECT_NE(qel::disk::aes_256_cbc_vaes256_impl(), nullptr);
    EXPECT_NE(qel::disk::zvaes_vaes(), nullptr);
  }
}

// The name the library gives a table's path follows the table: two builds with
// different names are different tables, and everything masked is the portable (or,
// for RC5, scalar) code.
TEST(ForcedPaths, TheChosenPathIsNamedAfterTheTableItBuilds) {
  const uint32_t ids[] = {DISK_ALG_ZVAES_256_CBC, DISK_ALG_RC5_12, DISK_ALG_RC5_18, DISK_ALG_AES_256_CBC};
  for (size_t a = 0; a < std::size(algorithms); ++a) {
    SCOPED_TRACE(algorithms[a].name);
    auto named_build = [&](const std::vector<feature>& masked) {
      for (feature f : masked) qel::cpu::clear(f);
      const char* name = qel::disk::chosen_path(ids[a]);
      disk_alg_ops t{};
      EXPECT_TRUE(algorithms[a].build(t));
      qel::cpu::restore();
      EXPECT_NE(name, nullptr);
      return std::make_pair(std::string(name != nullptr ? name : ""), t.crypt_sectors_ex);
    };
    std::vector<std::pair<std::string, disk_crypt_sectors_ex_fn>> seen;
    for (const auto& masked : forcings) {
      const auto built = named_build(masked);
      for (const auto& other : seen) {
        if (other.first != built.first) {
          EXPECT_NE(other.second, built.second) << built.first;
        }
      }
      seen.push_back(built);
    }
    const auto reference = named_build(everything);
    EXPECT_EQ(reference.first, a == 1 || a == 2 ? "scalar" : "portable");
    for (const auto& other : seen) {
      EXPECT_EQ(other.first == reference.first, other.second == reference.second) << other.first;
    }
  }
  EXPECT_EQ(qel::disk::chosen_path(0x7777u), nullptr);
}

#if QEL_TEST_HAS_STACK_CAPTURE
// Every 8-byte piece of what a context holds secret: the round keys of both
// directions (AES: 240 bytes at offsets 0 and 256, the key itself their first 32),
// the key (RC5: the first key_bytes of each copy, and each key word twice over).
std::set<uint64_t> secret_pieces(const algorithm& alg, const bytes& context) {
  std::set<uint64_t> pieces;
  auto add = [&](size_t from, size_t to) {
    for (size_t i = from; i + 8 <= to; i += 8) {
      uint64_t piece;
      std::memcpy(&piece, context.data() + i, 8);
      pieces.insert(piece);
    }
  };
  if (alg.block == 16) {
    add(0, 240);
    add(256, 496);
  } else {
    add(0, alg.key_bytes);
    add(128, 128 + alg.key_bytes);
    // The lanes' widened copies of the key words (each word in every lane).
    for (size_t i = 0; i + 4 <= alg.key_bytes; i += 4) {
      uint32_t word;
      std::memcpy(&word, context.data() + i, 4);
      pieces.insert(word | uint64_t{word} << 32);
    }
  }
  return pieces;
}

// What one call left in the stack it used: where it found pieces of the key or the
// round keys at any byte offset, and whether the filled region reached deeper than
// the call went. Empty when all is well.
std::string stack_residue(const char* what, const void* fn, const uintptr_t (&args)[9],
                          const std::set<uint64_t>& secrets) {
  constexpr size_t region = 96 * 1024;
  static std::vector<uint8_t> stack(region);
  qel::test::call_with_stack_capture(fn, args, stack.data(), region);
  size_t untouched = 0;  // from the bottom of the region up
  while (untouched < region && stack[untouched] == qel::test::stack_fill_byte) ++untouched;
  std::string found;
  if (untouched < 4096) {
    found += std::string(what) + ": used more than the " + std::to_string(region - 4096) + " bytes scanned; ";
  }
  int copies = 0;
  for (size_t i = untouched; i + 8 <= region; ++i) {
    uint64_t piece;
    std::memcpy(&piece, stack.data() + i, 8);
    if (secrets.count(piece) != 0) ++copies;
  }
  if (copies != 0) {
    found += std::string(what) + ": " + std::to_string(copies) + " pieces of key material in the " +
             std::to_string(region - untouched) + " bytes of stack it used; ";
  }
  return found;
}

// Every slot of every path, both directions, with KEEP_VECTOR_STATE clear and set,
// leaves no piece of the key or of its round keys in the stack it ran on (its frames,
// its vector save areas, the spills of compiled code); clear_key leaves the context
// zero. On a thread of its own, whose stack the capture may fill far down.
// Sanitizer and unoptimised builds keep every local in the stack, with redzones,
// tens of KiB deep: deeper than the entries zero, and not what ships.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
#define QEL_TEST_STACK_AS_SHIPPED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define QEL_TEST_STACK_AS_SHIPPED 0
#endif
#endif
#ifndef QEL_TEST_STACK_AS_SHIPPED
#define QEL_TEST_STACK_AS_SHIPPED 1
#endif

TEST(ForcedPaths, NoPathLeavesKeyMaterialInTheStackItUsed) {
  if (!QEL_TEST_STACK_AS_SHIPPED) {
    GTEST_SKIP() << "an instrumented or unoptimised build: its frames are not those of the shipped code";
  }
  std::vector<std::string> findings;
  std::thread worker([&findings] {
    for (const algorithm& alg : algorithms) {
      for (const disk_alg_ops& t : paths_of(alg)) {
        bytes key(alg.key_bytes);
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x3B + 73 * i + (i >> 3));
        bytes context(alg.context_bytes);
        auto u = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
        auto fn = [](auto f) { return reinterpret_cast<const void*>(f); };
        const uintptr_t set_key[9] = {alg.key_bytes, u(key.data()), alg.context_bytes, u(context.data())};
        const std::set<uint64_t> none;
        std::string found = stack_residue("set_key", fn(t.set_key), set_key, none);
        const std::set<uint64_t> secrets = secret_pieces(alg, context);
        found = stack_residue("set_key", fn(t.set_key), set_key, secrets);
        bytes data(9 * 4096, 0x5E), dest(data.size());
        const uint8_t iv[16] = {9};
        const uintptr_t c = u(context.data()), d = u(data.data()), o = u(dest.data());
        for (uint32_t e : {1u, 0u}) {
          for (uint32_t flags : {0u, 1u}) {
            const uintptr_t s3[9] = {e, c, 7, 4099, d};
            const uintptr_t s4[9] = {e, c, 7, 512, 40, d};
            const uintptr_t s7[9] = {e, c, 16, u(iv), 4096, 9, d, o, flags};
            const uintptr_t s7t[9] = {e, c, 16, u(iv), 1000, 1, d, o, flags};
            const uintptr_t s8[9] = {e, c, 7, 517, d, flags};
            const uintptr_t s9[9] = {e, c, 7, 4096, 9, d, o, flags};
            const uintptr_t s9t[9] = {e, c, 7, 520, 66, d, o, flags};
            found += stack_residue("slot 3", fn(t.crypt_sector_multipass), s3, secrets);
            found += stack_residue("slot 4", fn(t.crypt_sectors), s4, secrets);
            found += stack_residue("slot 7", fn(t.crypt_with_iv), s7, secrets);
            found += stack_residue("slot 7, one unit with a tail", fn(t.crypt_with_iv), s7t, secrets);
            found += stack_residue("slot 8", fn(t.crypt_sector_multipass_ex), s8, secrets);
            found += stack_residue("slot 9", fn(t.crypt_sectors_ex), s9, secrets);
            found += stack_residue("slot 9, 66 units with tails", fn(t.crypt_sectors_ex), s9t, secrets);
          }
        }
        t.clear_key(context.data());
        if (std::any_of(context.begin(), context.end(), [](uint8_t b) { return b != 0; })) {
          found += "clear_key left bytes in the context; ";
        }
        if (!found.empty()) {
          findings.push_back(std::string(alg.name) + " on " + path_name(alg, t) + ": " + found);
        }
      }
    }
  });
  worker.join();
  for (const std::string& f : findings) ADD_FAILURE() << f;
}
#endif

#if QEL_TEST_HAS_WIDE_PROBE
// The path chosen on a processor with AVX gives back every vector register at full
// width with KEEP_VECTOR_STATE clear, wherever it computes on vector registers; so do
// the ones chosen without the AES instructions (the vector permutes, AVX2 and SSSE3).
TEST(ForcedPaths, VectorPathsKeepEveryRegisterAtFullWidth) {
  if (qel::test::probed_registers() == 0) {
    GTEST_SKIP() << "no AVX";
  }
  const std::vector<std::vector<feature>> chosen = {{}, {feature::aes}, {feature::aes, feature::avx2}};
  for (const algorithm& alg : algorithms) {
    SCOPED_TRACE(alg.name);
    // RC5 without AVX2 is scalar and saves nothing: only its chosen path here, and
    // none on a processor with AVX but not AVX2.
    if (alg.vector_slots_only && !qel::cpu::has(feature::avx2)) {
      continue;
    }
    std::vector<disk_alg_ops> tables;
    for (const auto& masked : alg.vector_slots_only ? std::vector<std::vector<feature>>{{}} : chosen) {
      const disk_alg_ops t = build_with(alg, masked);
      if (std::none_of(tables.begin(), tables.end(),
                       [&](const disk_alg_ops& o) { return o.crypt_sectors_ex == t.crypt_sectors_ex; })) {
        tables.push_back(t);
      }
    }
    for (const disk_alg_ops& t : tables) {
      bytes key(alg.key_bytes, 0x6B), context(alg.context_bytes);
      ASSERT_EQ(t.set_key(alg.key_bytes, key.data(), alg.context_bytes, context.data()), 0u);
      bytes data(40 * 512, 0x3D), dest(data.size());
      const uint8_t iv[16] = {4};
      auto u = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
      auto fn = [](auto f) { return reinterpret_cast<const void*>(f); };
      const uintptr_t c = u(context.data()), d = u(data.data()), o = u(dest.data());
      for (uint32_t e : {1u, 0u}) {
        const uintptr_t s3[9] = {e, c, 7, 4096, d};
        const uintptr_t s4[9] = {e, c, 7, 512, 40, d};
        const uintptr_t s7[9] = {e, c, 16, u(iv), 512, 40, d, o, 0};
        const uintptr_t s8[9] = {e, c, 7, 4095, d, 0};
        const uintptr_t s9[9] = {e, c, 7, 512, 40, d, o, 0};
        // Runs of 40 sectors: the RC5 tables compute them in lanes.
        qel::test::expect_full_width_kept("slot 4", fn(t.crypt_sectors), s4);
        qel::test::expect_full_width_kept("slot 9", fn(t.crypt_sectors_ex), s9);
        if (!alg.vector_slots_only) {
          qel::test::expect_full_width_kept("slot 3", fn(t.crypt_sector_multipass), s3);
          qel::test::expect_full_width_kept("slot 7", fn(t.crypt_with_iv), s7);
          qel::test::expect_full_width_kept("slot 8", fn(t.crypt_sector_multipass_ex), s8);
        }
      }
    }
  }
}
#endif

}  // namespace
