// Every slot of the four disk operation tables with arguments from the fuzzer, on
// both AES-256-CBC implementations (AES-NI where the processor has it, and the
// portable one). Checked for each call:
//  - decrypting with the same arguments restores the data (and the other way round);
//  - a run of k units equals k calls of one unit each, and a copy-then-transform
//    equals the copy followed by the in-place transform;
//  - the two AES-256-CBC implementations give the same bytes;
//  - the status codes of the table contract, and nothing written outside the
//    buffers an operation may write (guard bytes around each, and the rest of the
//    shared arena compared byte for byte).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/cpu_features.h"
#include "disk/aes/aes_256_cbc.h"
#include "fuzz_support.h"
#include "qel/disk.h"
#include "qel/interface_names.h"

namespace {

using qel::fuzz::bytes;
using qel::fuzz::check;

constexpr uint32_t status_not_whole_blocks = 0xCC00000Bu;
constexpr uint32_t status_context_too_small = 0xCC030001u;
constexpr uint32_t status_key_too_short = 0xCC030002u;
constexpr uint32_t status_reserved = 0xCC030003u;

struct table {
  disk_alg_ops ops;
  disk_alg_info info;
  // The other AES-256-CBC implementation, whose results must be the same; null
  // elsewhere and where only one implementation exists.
  const disk_alg_ops* twin = nullptr;
};

struct tables {
  std::vector<table> all;
  disk_alg_ops portable_aes{};
};

// The catalogue's four tables, and the portable AES-256-CBC table next to the
// catalogue's AES-NI one.
tables& load() {
  static tables made;
  static const bool loaded = [] {
    made.all.reserve(5);  // the twins point into it
    auto catalogue = qel::fuzz::service<QELi_crypto_disk_algs>(qel::names::crypto_disk_algs);
    for (uint32_t index = 0; index < 4; ++index) {
      table entry{};
      check(catalogue->get_algorithm(index, &entry.ops) == 1, "catalogue table missing");
      entry.ops.get_alg_info(&entry.info);
      made.all.push_back(entry);
    }
    check(qel::disk::build_aes_256_cbc_on(qel::disk::aes_256_cbc_portable, made.portable_aes),
          "portable AES-256-CBC self test");
    if (qel::cpu::has(qel::cpu::feature::aes) && qel::disk::aes_256_cbc_aesni() != nullptr) {
      check(made.all[0].ops.set_key == qel::disk::aes_256_cbc_aesni()->set_key,
            "the catalogue's AES-256-CBC table is the AES-NI one on this processor");
      made.all[0].twin = &made.portable_aes;
      table portable = made.all[0];
      portable.ops = made.portable_aes;
      portable.twin = &made.all[0].ops;
      made.all.push_back(portable);
    }
    return true;
  }();
  check(loaded, "tables loaded");
  return made;
}

// A heap block with guard bytes on both sides; ASan sees accesses past the block,
// the guards writes that stay inside it.
class guarded {
 public:
  static constexpr std::size_t guard = 32;
  static constexpr uint8_t pattern = 0xA5;

  explicit guarded(std::size_t n, uint8_t fill = 0) : bytes_(n + 2 * guard, pattern) {
    std::fill_n(bytes_.begin() + guard, n, fill);
  }
  uint8_t* data() { return bytes_.data() + guard; }
  std::size_t size() const { return bytes_.size() - 2 * guard; }
  bytes contents() const { return bytes(bytes_.begin() + guard, bytes_.end() - guard); }
  void check_guards() const {
    for (std::size_t i = 0; i < guard; ++i) {
      check(bytes_[i] == pattern && bytes_[bytes_.size() - 1 - i] == pattern, "write outside the buffer");
    }
  }

 private:
  bytes bytes_;
};

// The length over which a run operation's units are compared with single calls:
// RC5 takes a run as consecutive 8-byte blocks, so with a sector size that is not
// a multiple of 8 its units sit at multiples of the whole-block part.
uint32_t unit_stride(const table& t, uint32_t unit_size) {
  return t.info.block_bytes == 8 ? unit_size / 8 * 8 : unit_size;
}

struct run_args {
  uint32_t encrypt;
  uint32_t first;
  uint32_t unit;
  uint32_t count;
  uint32_t flags;
  uint32_t iv_len;
  const uint8_t* iv;
};

bool as_flag(uint32_t encrypt) { return (encrypt & 0xFF) != 0; }

// Slots 9 and 4 (same_buffer), or 7, over `arena` with the source at `from` and the
// destination at `to`; answers the status.
uint32_t run(const table& t, int slot, const uint8_t* context, const run_args& a, uint8_t* arena,
             std::size_t from, std::size_t to) {
  switch (slot) {
    case 4:
      return t.ops.crypt_sectors(a.encrypt, context, a.first, a.unit, a.count, arena + to);
    case 7:
      return t.ops.crypt_with_iv(a.encrypt, context, a.iv_len, a.iv, a.unit, a.count, arena + from,
                                 arena + to, a.flags);
    default:
      return t.ops.crypt_sectors_ex(a.encrypt, context, a.first, a.unit, a.count, arena + from, arena + to,
                                    a.flags);
  }
}

// The expected arena after a run: the copy, then each unit by a single in-place call.
bytes expected_run(const table& t, int slot, const uint8_t* context, const run_args& a, const bytes& before,
                   std::size_t from, std::size_t to, uint32_t expected_status) {
  bytes after = before;
  const std::size_t total = static_cast<std::size_t>(a.count) * a.unit;
  std::copy_n(before.begin() + from, total, after.begin() + to);
  if (expected_status != 0) {
    return after;
  }
  const uint32_t stride = slot == 7 ? a.unit : unit_stride(t, a.unit);
  for (uint32_t k = 0; k < a.count && stride != 0; ++k) {
    uint8_t* unit = after.data() + to + static_cast<std::size_t>(k) * stride;
    const uint32_t one = as_flag(a.encrypt) ? 1 : 0;
    const uint32_t status =
        slot == 7 ? t.ops.crypt_with_iv(one, context, a.iv_len, a.iv, stride, 1, unit, unit, a.flags)
                  : t.ops.crypt_sectors_ex(one, context, a.first + k, stride, 1, unit, unit, a.flags);
    check(status == 0, "single unit status");
  }
  return after;
}

void check_run(const table& t, int slot, const uint8_t* context, const uint8_t* twin_context,
               qel::fuzz::input& in) {
  run_args a{};
  a.encrypt = in.flag() ? in.u32() : in.u8();
  a.first = in.flag() ? in.u32() : 0xFFFFFFFFu - in.u8();
  a.unit = in.small(1100);
  a.count = in.small(17);
  if (static_cast<std::size_t>(a.unit) * a.count > 8192) {
    a.count = 8192 / std::max<uint32_t>(a.unit, 1);
  }
  a.flags = in.u32();
  if (slot == 4) {
    a.flags = 0;
  }
  bytes iv = in.chunk(40);
  a.iv_len = in.flag() ? static_cast<uint32_t>(iv.size()) : in.small(40);
  const bool null_iv = a.iv_len > iv.size() || in.flag();
  a.iv = null_iv ? nullptr : iv.data();

  const std::size_t total = static_cast<std::size_t>(a.count) * a.unit;
  const std::size_t from = slot == 4 ? 0 : in.small(static_cast<uint32_t>(total));
  const std::size_t to = slot == 4 || in.flag() ? from : in.small(static_cast<uint32_t>(total));
  guarded arena(std::max(from, to) + total);
  bytes filler = in.rest();
  for (std::size_t i = 0; i < arena.size(); ++i) {
    arena.data()[i] = filler.empty() ? static_cast<uint8_t>(i * 7) : filler[i % filler.size()];
  }
  const bytes before = arena.contents();

  const uint32_t expected_status =
      slot == 7 && a.count != 1 && a.unit % t.info.block_bytes != 0 ? status_not_whole_blocks : 0;
  const bytes expected = expected_run(t, slot, context, a, before, from, to, expected_status);
  check(run(t, slot, context, a, arena.data(), from, to) == expected_status, "run status");
  arena.check_guards();
  check(arena.contents() == expected, "a run differs from its copy and single units");

  if (t.twin != nullptr) {
    table twin = t;
    twin.ops = *t.twin;
    guarded other(arena.size());
    std::copy(before.begin(), before.end(), other.data());
    run(twin, slot, twin_context, a, other.data(), from, to);
    check(other.contents() == expected, "the two AES implementations differ");
  }
  // The inverse in place over the destination restores what was copied there.
  if (expected_status == 0) {
    run_args inverse = a;
    inverse.encrypt = as_flag(a.encrypt) ? 0 : 1;
    run(t, slot, context, inverse, arena.data(), to, to);
    arena.check_guards();
    check(std::equal(before.begin() + from, before.begin() + from + total, arena.data() + to),
          "decryption does not restore the run");
  }
}

void check_multipass(const table& t, int slot, const uint8_t* context, const uint8_t* twin_context,
                     qel::fuzz::input& in) {
  const uint32_t encrypt = in.flag() ? in.u32() : in.u8();
  const uint32_t sector = in.u32();
  const uint32_t flags = slot == 3 ? 0 : in.u32();
  const bytes data = in.chunk(4096);
  const auto length = static_cast<uint32_t>(data.size());
  const auto pass = [&](const disk_alg_ops& ops, uint32_t e, uint8_t* p) {
    const uint8_t* keys = &ops == t.twin ? twin_context : context;
    return slot == 3 ? ops.crypt_sector_multipass(e, keys, sector, length, p)
                     : ops.crypt_sector_multipass_ex(e, keys, sector, length, p, flags);
  };
  guarded buffer(length);
  std::copy(data.begin(), data.end(), buffer.data());
  check(pass(t.ops, encrypt, buffer.data()) == 0, "multi-pass status");
  buffer.check_guards();
  const bytes once = buffer.contents();
  check(length != 0 || once == data, "length 0 changes nothing");
  if (slot == 3) {
    guarded ex(length);
    std::copy(data.begin(), data.end(), ex.data());
    t.ops.crypt_sector_multipass_ex(encrypt, context, sector, length, ex.data(), 0);
    check(ex.contents() == once, "slot 3 is slot 8 with flags 0");
  }
  if (t.twin != nullptr) {
    guarded other(length);
    std::copy(data.begin(), data.end(), other.data());
    pass(*t.twin, encrypt, other.data());
    check(other.contents() == once, "the two AES implementations differ in the multi-pass transform");
  }
  check(pass(t.ops, as_flag(encrypt) ? 0 : 1, buffer.data()) == 0, "multi-pass status");
  buffer.check_guards();
  check(buffer.contents() == data, "the multi-pass inverse does not restore the data");
}

void check_copy_key(const table& t, qel::fuzz::input& in) {
  const uint32_t key_len = in.small(300);
  const uint32_t buffer_size = in.small(300);
  const std::size_t key_at = in.small(300);
  const std::size_t buffer_at = in.small(300);
  guarded arena(std::max(key_at + key_len, buffer_at + buffer_size));
  for (std::size_t i = 0; i < arena.size(); ++i) {
    arena.data()[i] = static_cast<uint8_t>(i * 13 + 1);
  }
  bytes expected = arena.contents();
  std::copy_n(arena.data() + key_at, std::min(key_len, buffer_size), expected.begin() + buffer_at);
  check(t.ops.copy_key(key_len, arena.data() + key_at, buffer_size, arena.data() + buffer_at) == 0,
        "copy_key status");
  arena.check_guards();
  check(arena.contents() == expected, "copy_key copies min(key_len, buffer_size) bytes, overlap-safe");
}

void check_fixed_slots(const table& t) {
  check(t.ops.unused6 == nullptr, "slot 6 is null");
  for (void* slot : t.ops.unused) {
    check(slot == nullptr, "slots 11 to 22 are null");
  }
  const bool aes = t.info.alg_id == DISK_ALG_AES_256_CBC;
  check((t.ops.reserved_op != nullptr) == aes, "slot 10 only in the AES-256-CBC table");
  if (aes) {
    check(t.ops.reserved_op() == status_reserved, "reserved_op status");
  }
  guarded info(sizeof(disk_alg_info), 0xEE);
  t.ops.get_alg_info(reinterpret_cast<disk_alg_info*>(info.data()));
  info.check_guards();
  check(std::memcmp(info.data(), &t.info, sizeof t.info) == 0, "get_alg_info answers the same record");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  qel::fuzz::input in(data, size);
  tables& all = load();
  const table& t = all.all[in.u8() % all.all.size()];
  const uint32_t context_bytes = t.info.key_context_bytes;

  // set_key: the context size is tested first, then the key length; a refused
  // context is left as it was.
  const bytes key = in.chunk(160);
  const uint32_t context_size = in.flag() ? context_bytes : in.small(600);
  guarded context(std::max(context_size, context_bytes), 0x5A);
  const bytes untouched = context.contents();
  const auto key_len = static_cast<uint32_t>(key.size());
  const uint32_t status = t.ops.set_key(key_len, key.data(), context_size, context.data());
  context.check_guards();
  if (context_size < context_bytes) {
    check(status == status_context_too_small, "set_key: context too small");
  } else if (key_len < t.info.min_key_bytes) {
    check(status == status_key_too_short, "set_key: key too short");
  } else {
    check(status == 0, "set_key status");
  }
  if (status != 0) {
    check(context.contents() == untouched, "a refused set_key leaves the context as it was");
    return 0;
  }
  // Only the first max_key_bytes key bytes count.
  {
    guarded shorter(context_bytes, 0x5A);
    const uint32_t used = std::min<uint32_t>(key_len, t.info.max_key_bytes);
    check(t.ops.set_key(used, key.data(), context_bytes, shorter.data()) == 0, "set_key status");
    check(std::equal(shorter.data(), shorter.data() + context_bytes, context.data()),
          "key bytes past the longest key change the context");
  }
  // The transforms get context blocks of exactly their size. A context is only valid
  // with the implementation that built it.
  bytes exact(context.data(), context.data() + context_bytes);
  bytes twin(context_bytes, 0);
  if (t.twin != nullptr) {
    check(t.twin->set_key(key_len, key.data(), context_bytes, twin.data()) == 0, "set_key status");
  }

  switch (in.u8() % 8) {
    case 0:
      check_run(t, 9, exact.data(), twin.data(), in);
      break;
    case 1:
      check_run(t, 4, exact.data(), twin.data(), in);
      break;
    case 2:
      check_run(t, 7, exact.data(), twin.data(), in);
      break;
    case 3:
      check_multipass(t, 8, exact.data(), twin.data(), in);
      break;
    case 4:
      check_multipass(t, 3, exact.data(), twin.data(), in);
      break;
    case 5:
      check_copy_key(t, in);
      break;
    case 6:
      check(t.ops.clear_key(context.data()) == 0, "clear_key status");
      context.check_guards();
      check(std::all_of(context.data(), context.data() + context_bytes, [](uint8_t b) { return b == 0; }),
            "clear_key zeroes the context");
      break;
    default:
      check_fixed_slots(t);
      break;
  }
  return 0;
}
