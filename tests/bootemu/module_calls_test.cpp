// The pre-boot modules run in an emulated real-mode machine and give the same
// bytes as the library's operation tables, for every function the modules offer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bootemu/module_harness.h"
#include "disk/alg_info.h"
#include "disk/boot_modules.h"
#include "disk/builders.h"
#include "qel/disk.h"

namespace qel::test {
namespace {

struct module_algorithm {
  const char* name;
  uint32_t id;
  bool (*build)(disk_alg_ops&);
  uint32_t block_bytes, min_key, context_bytes;
  uint32_t function_slots;  // handler-table entries: the first code beyond them is unknown
};

const module_algorithm module_algorithms[] = {
    {"aes_256_cbc", DISK_ALG_AES_256_CBC, qel::disk::build_aes_256_cbc, 16, 32, 512, 64 + 40},
    {"rc5_12", DISK_ALG_RC5_12, qel::disk::build_rc5_12, 8, 8, 256, 8},
    {"rc5_18", DISK_ALG_RC5_18, qel::disk::build_rc5_18, 8, 8, 256, 9},
    {"zvaes_256_cbc", DISK_ALG_ZVAES_256_CBC, qel::disk::build_zvaes_256_cbc, 16, 32, 512, 39},
};

void PrintTo(const module_algorithm& a, std::ostream* os) { *os << a.name; }

std::vector<uint8_t> random_bytes(std::mt19937& r, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) {
    b = uint8_t(r());
  }
  return v;
}

class ModuleCalls : public ::testing::TestWithParam<module_algorithm> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetParam().build(table_));
    image_ = qel::disk::boot_module_image(GetParam().id);
    ASSERT_FALSE(image_.empty());
  }
  // Sets a key in the module and in the table; the two contexts must agree.
  void set_key(module_harness& h, const std::vector<uint8_t>& key, std::vector<uint8_t>& table_context) {
    auto& m = h.machine();
    m.write(linear(key_far), key);
    // Both contexts start from the same filler, so a byte that one side writes and the other
    // leaves alone shows up as a difference.
    const std::vector<uint8_t> fill(GetParam().context_bytes, 0xA5);
    m.write(linear(context_far), fill);
    parameter_block b;
    b.key = key_far;
    b.key_len = uint32_t(key.size());
    b.context = context_far;
    b.context_size = GetParam().context_bytes;
    EXPECT_EQ(h.run(fn_set_key, b).status, 0u);
    table_context = fill;
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(table_.set_key(b.key_len, key.data(), b.context_size, table_context.data()), 0u);
    EXPECT_EQ(m.read(linear(context_far), fill.size()), table_context) << "key of " << key.size() << " bytes";
  }

  disk_alg_ops table_{};
  std::span<const uint8_t> image_;
};

// Under the sanitizers the emulator runs far slower; there the cases check the
// harness's memory handling, the full count runs in the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int random_cases = 250;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang announces sanitizers through __has_feature, GCC through the __SANITIZE_ macros. The nested
// #if is needed because a preprocessor without __has_feature cannot parse the call, even behind a
// defined() on the same line.
constexpr int random_cases = 250;
#else
constexpr int random_cases = 2000;
#endif
#else
constexpr int random_cases = 2000;
#endif

const uint32_t lengths[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,  15,  16,
                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,  32,  33,
                            34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,  49,  50,
                            51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 512, 520, 4096};

// Each case draws a parameter block, runs the same operation through the native table on vectors
// and through the module on emulated memory, then compares status, destination, source and
// context. The generator is seeded from the algorithm id, so a reported case number can be
// replayed; an added or reordered draw changes the cases after it.
TEST_P(ModuleCalls, RandomCallsGiveTheTablesBytes) {
  std::mt19937 r(GetParam().id + 7);
  module_harness h(image_, true, r());
  auto& m = h.machine();
  std::vector<uint8_t> context;
  const uint32_t special_sectors[] = {0, 1, 0xFFFFFFFF, 0xFFFFFFFE};
  for (int i = 0; i < random_cases; ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    if (i % 16 == 0) {
      // Mostly up to 32 bytes above the minimum, one time in four up to 139: with min_key 32 that
      // is 32 to 64 or 32 to 171.
      const uint32_t key_len = GetParam().min_key + r() % (r() % 4 == 0 ? 140 : 33);
      set_key(h, random_bytes(r, key_len), context);
    }
    parameter_block b;
    // Only the low byte of the flag counts.
    b.encrypt = r() % 2 ? (r() % 2 ? 1 : 0x100 | (r() % 255 + 1)) : 0x100 * (r() % 2);
    b.context = context_far;
    b.sector = r() % 4 == 0 ? special_sectors[r() % 4] : uint32_t(r());
    b.unit_size = lengths[r() % std::size(lengths)];
    const uint32_t op = r() % 3;
    // Multipass takes one unit. The other two may get a count of 0; 4096-byte units stop at 2 and
    // shorter ones at 4.
    b.count = op == 0 ? 1 : r() % (b.unit_size > 600 ? 3 : 5);
    const bool in_place = op == 0 || r() % 3 == 0;
    b.source = source_far;
    b.destination = in_place ? source_far : dest_far;
    const size_t bytes = size_t(b.unit_size) * b.count;
    const auto plain = random_bytes(r, bytes);
    // Prefilling the destination makes bytes the call should leave alone part of the comparison,
    // for instance after a refusal or with a count of 0.
    const auto old_dest = random_bytes(r, bytes);
    m.write(linear(b.source), plain);
    if (!in_place) {
      m.write(linear(b.destination), old_dest);
    }
    std::vector<uint8_t> expect_dest = in_place ? plain : old_dest;
    std::vector<uint8_t> expect_source = plain;
    uint32_t expect_status = 0;
    // For example 0x100 means decrypt and 0x1A3 means encrypt, though both are non-zero.
    const bool encrypt = (b.encrypt & 0xFF) != 0;
    uint8_t function = 0;
    if (op == 0) {
      function = fn_multipass;
      expect_status = table_.crypt_sector_multipass_ex(encrypt, context.data(), b.sector, b.unit_size,
                                                       expect_dest.data(), 0);
      expect_source = expect_dest;
    } else if (op == 1) {
      function = fn_sectors;
      expect_status = table_.crypt_sectors_ex(encrypt, context.data(), b.sector, b.unit_size, b.count,
                                              expect_source.data(), expect_dest.data(), 0);
      // The native call read and wrote separate vectors, but the module had one shared buffer, so
      // its source now holds the output.
      if (in_place) {
        expect_source = expect_dest;
      }
    } else {
      function = fn_with_iv;
      if (r() % 4 == 0 && b.count > 1) {
        // Sets at least one of the low three bits: 16 | 5 gives 21. With a count of 3 the data
        // grows from 48 to 63 bytes; the variable bytes keeps the old total and marks where the
        // extra 15 go in both buffers.
        b.unit_size |= 1 + r() % 7;  // not a multiple of the block size
        const auto more = random_bytes(r, size_t(b.unit_size) * b.count - bytes);
        expect_dest.resize(size_t(b.unit_size) * b.count);
        expect_source.resize(expect_dest.size());
        std::copy(more.begin(), more.end(), expect_source.begin() + bytes);
        std::copy(more.begin(), more.end(), expect_dest.begin() + bytes);
        m.write(linear(b.source) + uint32_t(bytes), more);
        if (!in_place) {
          m.write(linear(b.destination) + uint32_t(bytes), more);
        }
      }
      // IV lengths 0 to 20 fall below, at and above both block sizes. The buffer always holds 20
      // bytes, so reading iv_len of them stays inside, and a null IV may come with a non-zero
      // length.
      b.iv_len = r() % 21;
      const auto iv = random_bytes(r, 20);
      const bool null_iv = r() % 5 == 0;
      b.iv = null_iv ? 0 : iv_far;
      m.write(linear(iv_far), iv);
      expect_status = table_.crypt_with_iv(encrypt, context.data(), b.iv_len, null_iv ? nullptr : iv.data(),
                                           b.unit_size, b.count, expect_source.data(), expect_dest.data(), 0);
      if (in_place) {
        expect_source = expect_dest;
      }
    }
    const auto out = h.run(function, b);
    ASSERT_EQ(out.status, expect_status)
        << "function " << int(function) << " unit " << b.unit_size << " count " << b.count;
    ASSERT_EQ(m.read(linear(b.destination), expect_dest.size()), expect_dest)
        << "function " << int(function) << " unit " << b.unit_size << " count " << b.count << " sector "
        << b.sector << " encrypt " << b.encrypt;
    if (!in_place) {
      ASSERT_EQ(m.read(linear(b.source), expect_source.size()), expect_source) << "source untouched";
    }
    ASSERT_EQ(m.read(linear(context_far), context.size()), context) << "context only read";
  }
}

TEST_P(ModuleCalls, RecordKeyRulesAndClearing) {
  module_harness h(image_);
  auto& m = h.machine();
  parameter_block b;
  b.destination = dest_far;
  EXPECT_EQ(h.run(fn_get_alg_info, b).status, 0u);
  disk_alg_info info{};
  table_.get_alg_info(&info);
  // Compared as raw bytes, so the layout of the record must agree, not just its field values.
  EXPECT_EQ(m.read(linear(dest_far), sizeof info),
            std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info + 1)));

  // set_key tests the context size first, then the key length; the context stays
  // as it was on refusal.
  const uint32_t ctx = GetParam().context_bytes, key = GetParam().min_key;
  const struct {
    uint32_t context_size, key_len, status;
  } refusals[] = {{ctx - 1, key, 0xCC030001},
                  {ctx, key - 1, 0xCC030002},
                  {ctx - 1, key - 1, 0xCC030001},
                  {0, 0, 0xCC030001}};
  // The 16 bytes past the context are a guard zone: a write that runs over the end changes the
  // filler.
  const std::vector<uint8_t> fill(ctx + 16, 0x5C);
  m.write(linear(context_far), fill);
  // The third row is wrong in both values and gets the context-size status, which pins the order
  // of the two tests.
  for (const auto& c : refusals) {
    parameter_block k;
    k.context = context_far;
    k.context_size = c.context_size;
    k.key = key_far;
    k.key_len = c.key_len;
    EXPECT_EQ(h.run(fn_set_key, k).status, c.status) << c.context_size << " " << c.key_len;
    EXPECT_EQ(m.read(linear(context_far), fill.size()), fill);
  }
  parameter_block c;
  c.context = context_far;
  // The test fills in no context size; the module must clear exactly its own context_bytes,
  // neither less nor more.
  EXPECT_EQ(h.run(fn_clear_key, c).status, 0u);
  auto cleared = m.read(linear(context_far), fill.size());
  EXPECT_TRUE(std::all_of(cleared.begin(), cleared.begin() + ctx, [](uint8_t v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(cleared.begin() + ctx, cleared.end(), [](uint8_t v) { return v == 0x5C; }))
      << "nothing beyond the context";
}

// After a call the module's own memory (work area, stack) holds nothing of the key:
// neither key bytes nor any 16 bytes of the key context.
TEST_P(ModuleCalls, NoKeyMaterialStaysInModuleMemory) {
  module_harness h(image_);
  auto& m = h.machine();
  std::mt19937 r(11);
  std::vector<uint8_t> context;
  set_key(h, random_bytes(r, GetParam().min_key), context);
  m.write(linear(source_far), random_bytes(r, 520));
  parameter_block b;
  b.encrypt = 0;
  b.context = context_far;
  b.source = b.destination = source_far;
  b.unit_size = 520;
  b.count = 1;
  ASSERT_EQ(h.run(fn_multipass, b).status, 0u);
  const auto w16 = [&](size_t at) { return uint32_t(image_[at] | image_[at + 1] << 8); };
  // The DOS header gives its own size at 0x08 and the extra memory beyond the file at 0x0A, both
  // in 16-byte paragraphs. With a 10000-byte image, 2 header paragraphs, data at paragraph 0x200
  // and 0x20 extra, 10000 - 32 - 8192 + 512 = 2288 bytes are searched, memory that the file does
  // not initialise included.
  const uint32_t data_bytes =
      uint32_t(image_.size()) - w16(0x08) * 16 - h.module().data_segment_offset() * 16 + w16(0x0A) * 16;
  const auto data = m.read(h.module().data_segment * 16u, data_bytes);
  // Windows overlap by half, so a non-zero leftover of 23 bytes or more is found wherever in the
  // context it starts: at most 7 bytes pass before the next window of 16.
  for (size_t at = 0; at + 16 <= context.size(); at += 8) {
    // An all-zero window would match any cleared memory and so says nothing.
    if (std::all_of(context.begin() + at, context.begin() + at + 16, [](uint8_t v) { return v == 0; })) {
      continue;  // the zero padding of a short RC5 key
    }
    EXPECT_EQ(std::search(data.begin(), data.end(), context.begin() + at, context.begin() + at + 16),
              data.end())
        << "context bytes " << at << " to " << at + 15 << " found in the module's data segment";
  }
}

// The deepest calls leave the module stack most of its room for interrupt
// handlers: at most 192 of its at least 256 bytes are used.
TEST_P(ModuleCalls, CallsStayWellInsideTheModuleStack) {
  module_harness h(image_);
  auto& m = h.machine();
  const auto w16 = [&](size_t at) { return uint16_t(image_[at] | image_[at + 1] << 8); };
  const uint32_t header = w16(0x08) * 16u;
  const uint16_t stack_top = w16(header + 0x97);  // the stub's "mov sp, stack_top"
  // Tracking must be on before set_key, since key setup counts towards the deepest use.
  m.track_stack(h.module().data_segment);
  std::mt19937 r(5);
  std::vector<uint8_t> context;
  set_key(h, random_bytes(r, 200), context);
  uint16_t lowest = h.machine().lowest_sp();
  m.write(linear(source_far), random_bytes(r, 2 * 4101));
  parameter_block b;
  b.context = context_far;
  b.source = source_far;
  b.destination = dest_far;
  // 4101 = 4096 + 5 leaves a partial block for either block size, so the tail handling runs as
  // well.
  b.unit_size = 4101;
  b.count = 1;
  b.iv = iv_far;
  b.iv_len = 16;
  // fn_clear_key comes last because it zeroes the context that the other three still use.
  for (uint8_t function : {fn_multipass, fn_sectors, fn_with_iv, fn_clear_key}) {
    for (uint32_t encrypt : {0u, 1u}) {
      b.encrypt = encrypt;
      EXPECT_EQ(h.run(function, b).status, 0u) << int(function);
      lowest = std::min(lowest, h.machine().lowest_sp());
    }
  }
  EXPECT_LE(stack_top - lowest, 192) << "stack top " << stack_top << ", lowest SP " << lowest;
  std::cout << GetParam().name << ": deepest call uses " << stack_top - lowest << " bytes of module stack\n";
}

TEST_P(ModuleCalls, UnknownCodesAndUnreachableBuffersAreRefused) {
  module_harness h(image_);
  auto& m = h.machine();
  // Codes without a function, in the handler table (5, 6, 8 on, for AES-256-CBC also
  // its data-segment table from 64) and beyond it.
  std::vector<uint32_t> codes = {5, 6, GetParam().function_slots, 200, 255};
  if (GetParam().function_slots > 9) {
    codes.push_back(8);
  }
  // Only AES-256-CBC gets here: 63 and 64 are the seam between its two tables, 103 the last slot.
  if (GetParam().function_slots > 64) {
    codes.insert(codes.end(), {63, 64, GetParam().function_slots - 1});
  }
  for (uint32_t code : codes) {
    EXPECT_EQ(h.run(uint8_t(code), parameter_block{}).status, status_not_implemented) << code;
  }

  // Units must fit a segment, buffers must end at or below 1 MiB; nothing is
  // touched then.
  const auto data = std::vector<uint8_t>(512, 0x33);
  m.write(linear(source_far), data);
  // 0xFFE00 + 512 = 0x100000, so this fills the last 512 bytes below 1 MiB.
  m.write(0xFFE00, data);
  parameter_block b;
  b.encrypt = 1;
  b.context = context_far;
  b.source = b.destination = source_far;
  b.unit_size = 0xFFF1;
  b.count = 1;
  EXPECT_EQ(h.run(fn_multipass, b).status, status_out_of_reach);
  EXPECT_EQ(h.run(fn_sectors, b).status, status_out_of_reach);
  b.unit_size = 512;
  // 512 * 0x80000001 is 2^40 + 512, and its low 32 bits are just 512: a check on the truncated
  // product would accept the run.
  b.count = 0x80000001;  // the run's length overflows 32 bits
  EXPECT_EQ(h.run(fn_sectors, b).status, status_out_of_reach);
  b.count = 1;
  // The linear address is 0xFFE00 + 1, and 512 bytes from there end at 0x100001.
  b.destination = far_ptr(0xFFE0, 0x0001);  // ends one byte past 1 MiB
  EXPECT_EQ(h.run(fn_sectors, b).status, status_out_of_reach);
  EXPECT_EQ(h.run(fn_with_iv, b).status, status_out_of_reach);
  EXPECT_EQ(m.read(linear(source_far), 512), data);
  EXPECT_EQ(m.read(0xFFE00, 512), data);
}

// One 0xFFF0-byte unit whose key context lies inside the destination: the
// library reads the context while it writes the output, the module read it once
// before, so RC5 went wrong from the first block written over the context on, and
// later calls with that context too. Such a context is refused and nothing is
// touched; with the context elsewhere the unit gives the library's bytes, and so
// do the calls after it.
TEST_P(ModuleCalls, KeyContextInsideTheDestinationIsRefused) {
  module_harness h(image_);
  auto& m = h.machine();
  std::mt19937 r(21);
  std::vector<uint8_t> context;
  set_key(h, random_bytes(r, GetParam().min_key), context);
  const uint32_t unit = 0xFFF0;
  const auto data = random_bytes(r, unit);
  for (uint8_t function : {fn_sectors, fn_with_iv, fn_multipass}) {
    SCOPED_TRACE(int(function));
    parameter_block b;
    b.encrypt = 1;
    b.unit_size = unit;
    b.count = 1;
    b.sector = 7;
    b.source = b.destination = dest_far;
    b.context = dest_far + 8;  // the context from the destination's second block on
    m.write(linear(dest_far), data);
    m.write(linear(b.context), context);
    const auto before = m.read(linear(dest_far), unit);
    EXPECT_EQ(h.run(function, b).status, 0xCC0D0004u);
    EXPECT_EQ(m.read(linear(dest_far), unit), before);

    b.context = context_far;
    m.write(linear(dest_far), data);
    auto expect = data;
    if (function == fn_sectors) {
      table_.crypt_sectors_ex(1, context.data(), 7, unit, 1, expect.data(), expect.data(), 0);
    } else if (function == fn_with_iv) {
      table_.crypt_with_iv(1, context.data(), 0, nullptr, unit, 1, expect.data(), expect.data(), 0);
    } else {
      table_.crypt_sector_multipass_ex(1, context.data(), 7, unit, expect.data(), 0);
    }
    ASSERT_EQ(h.run(function, b).status, 0u);
    EXPECT_EQ(m.read(linear(dest_far), unit), expect);
    EXPECT_EQ(m.read(linear(context_far), context.size()), context);
  }
  // The calls after it.
  for (int i = 0; i < 4; ++i) {
    parameter_block b;
    b.encrypt = uint32_t(i % 2);
    b.context = context_far;
    b.source = source_far;
    b.destination = dest_far;
    b.unit_size = 512;
    b.count = 1;
    b.sector = uint32_t(i);
    const auto plain = random_bytes(r, 512);
    m.write(linear(source_far), plain);
    std::vector<uint8_t> expect(512);
    table_.crypt_sectors_ex(b.encrypt, context.data(), b.sector, 512, 1, plain.data(), expect.data(), 0);
    ASSERT_EQ(h.run(fn_sectors, b).status, 0u);
    EXPECT_EQ(m.read(linear(dest_far), 512), expect) << "call " << i;
  }
}

TEST_P(ModuleCalls, ModuleLoadedWithoutRelocationsRefusesEveryCall) {
  module_harness h(image_, false);
  auto& m = h.machine();
  const auto data = std::vector<uint8_t>(512, 0x42);
  m.write(linear(source_far), data);
  parameter_block b;
  b.encrypt = 1;
  b.context = context_far;
  b.source = b.destination = source_far;
  b.unit_size = 512;
  b.count = 1;
  // Code 200 has no handler, yet it too reports the missing relocation, so that test comes before
  // the lookup of the code.
  for (int code : {fn_set_key, fn_multipass, fn_sectors, fn_with_iv, module_function(200)}) {
    EXPECT_EQ(h.run(uint8_t(code), b).status, status_not_relocated) << code;
  }
  EXPECT_EQ(m.read(linear(source_far), 512), data);
}

// Emulated throughput, for the record (not a pass criterion).
TEST_P(ModuleCalls, ReportsEmulatedThroughput) {
  module_harness h(image_);
  std::mt19937 r(3);
  std::vector<uint8_t> context;
  set_key(h, random_bytes(r, 32), context);
  parameter_block b;
  b.encrypt = 1;
  b.context = context_far;
  b.source = b.destination = source_far;
  b.unit_size = 512;
  b.count = 64;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(h.run(fn_sectors, b).status, 0u);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double bytes = 512.0 * 64;
  // The buffer is 32 KiB, so 0.5 s would give 64 KiB/s. The time includes the harness copying the
  // parameter block and checking registers.
  RecordProperty("emulated_kib_per_second", std::to_string(bytes / 1024 / seconds));
  std::cout << GetParam().name << ": " << bytes / 1024 / seconds << " KiB/s under the emulator\n";
}

// Emulated instructions per 512-byte sector, for the record (not a pass
// criterion): a run of sectors and the multi-pass transform, both directions.
TEST_P(ModuleCalls, ReportsInstructionsPerSector) {
  module_harness h(image_);
  std::mt19937 r(9);
  std::vector<uint8_t> context;
  set_key(h, random_bytes(r, GetParam().min_key), context);
  h.machine().write(linear(source_far), random_bytes(r, 8 * 512));
  h.machine().count_instructions(true);
  parameter_block b;
  b.context = context_far;
  b.source = b.destination = source_far;
  b.unit_size = 512;
  for (uint8_t function : {fn_sectors, fn_multipass}) {
    for (uint32_t encrypt : {1u, 0u}) {
      b.encrypt = encrypt;
      b.count = 8;
      ASSERT_EQ(h.run(function, b).status, 0u);
      const uint64_t eight = h.machine().instructions();
      b.count = 0;
      ASSERT_EQ(h.run(function, b).status, 0u);
      const uint64_t none = h.machine().instructions();
      const uint64_t per_sector = function == fn_sectors ? (eight - none) / 8 : eight;
      RecordProperty(
          std::string(function == fn_sectors ? "sectors_" : "multipass_") + (encrypt ? "encrypt" : "decrypt"),
          std::to_string(per_sector));
      std::cout << GetParam().name << (function == fn_sectors ? " run of sectors, " : " multi-pass, ")
                << (encrypt ? "encrypt: " : "decrypt: ") << per_sector
                << " instructions per 512-byte sector\n";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleCalls, ::testing::ValuesIn(module_algorithms),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qel::test
