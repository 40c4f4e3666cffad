// Hostile parameter blocks: far pointers in every form (0:0, crossing the end of
// their segment, straddling or beyond 1 MiB, in the interrupt vector table, over
// the module or the call's stack frame, overlapping one another) for every
// function code of every module. Each call must either give the library's result
// or the refusal the contract names, write nothing but what it may (a write hook
// watches every store), leave nothing of the call in module memory and return
// within a bounded number of instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "bootemu/module_harness.h"
#include "disk/boot_modules.h"
#include "disk/builders.h"
#include "qel/disk.h"

namespace qel::test {
namespace {

constexpr uint32_t one_mib = 0x100000;
constexpr uint32_t low_memory = 0x500;  // interrupt vector table and BIOS data area
constexpr uint32_t block_bytes = 56;
constexpr uint32_t status_bad_buffer = 0xCC0D0004;

struct algorithm {
  const char* name;
  uint32_t id;
  bool (*build)(disk_alg_ops&);
  uint32_t block, min_key, max_key, context, iv_read, passes;
  uint32_t handler_slots;
  // Data-segment offset of the module's stack bottom: below it lie its code,
  // record, constants and tables, which no call may write.
  uint32_t writable_from;
};

const algorithm algorithms[] = {
    {"aes_256_cbc", DISK_ALG_AES_256_CBC, qel::disk::build_aes_256_cbc, 16, 32, 32, 512, 16, 3, 64 + 40,
     0x320},
    {"rc5_12", DISK_ALG_RC5_12, qel::disk::build_rc5_12, 8, 8, 128, 256, 4, 5, 8, 0x564 - 536},
    {"rc5_18", DISK_ALG_RC5_18, qel::disk::build_rc5_18, 8, 8, 128, 256, 4, 5, 9, 0x566 - 536},
    {"zvaes_256_cbc", DISK_ALG_ZVAES_256_CBC, qel::disk::build_zvaes_256_cbc, 16, 32, 32, 512, 4, 5, 39,
     0x180},
};

void PrintTo(const algorithm& a, std::ostream* os) { *os << a.name; }

struct range {
  uint64_t begin, end;
  bool overlaps(const range& o) const { return begin < o.end && o.begin < end; }
  bool contains(uint64_t a, uint64_t n) const { return a >= begin && a + n <= end; }
};

uint64_t lin(uint32_t far) { return uint64_t(far >> 16) * 16 + (far & 0xFFFF); }

// What the contract says a call answers, in the module's order of checks.
class oracle {
 public:
  oracle(const algorithm& a, range module, range frame) : a_(a), module_(module), frame_(frame) {}

  // nullopt: the block itself is refused, nothing is read or written.
  std::optional<uint32_t> status(uint8_t code, uint32_t block_far, const parameter_block& b) const {
    if (block_far == 0) {
      return std::nullopt;
    }
    block_ = {lin(block_far), lin(block_far) + block_bytes};
    if (block_.begin < low_memory || block_.end > one_mib || block_.overlaps(module_) ||
        block_.overlaps(frame_)) {
      return std::nullopt;
    }
    const bool known = code <= 4 || code == 7;
    if (!known) {
      return status_not_implemented;
    }
    uint32_t s = 0;
    switch (code) {
      case fn_get_alg_info:
        return reach(b.destination, 340, {});
      case fn_set_key:
        if (b.context_size < a_.context) {
          return 0xCC030001;
        }
        if (b.key_len < a_.min_key) {
          return 0xCC030002;
        }
        if ((s = reach(b.context, a_.context, {})) != 0) {
          return s;
        }
        return reach(b.key, std::min(b.key_len, a_.max_key), {});
      case fn_clear_key:
        return reach(b.context, a_.context, {});
      case fn_with_iv:
        if (b.iv != 0 && (s = reach(b.iv, std::min(b.iv_len, a_.iv_read), {})) != 0) {
          return s;
        }
        [[fallthrough]];
      case fn_multipass:
      case fn_sectors: {
        const uint32_t count = code == fn_multipass ? 1 : b.count;
        const uint32_t dest = code == fn_multipass ? b.source : b.destination;
        if (b.unit_size > 0xFFF0 || uint64_t(b.unit_size) * count > 0xFFFFFFFFu) {
          return status_out_of_reach;
        }
        const uint32_t total = b.unit_size * count;
        if ((s = reach(b.source, total, {})) != 0 || (s = reach(dest, total, {})) != 0) {
          return s;
        }
        const range d{lin(dest), lin(dest) + total};
        if ((s = reach(b.context, a_.context, d)) != 0) {
          return s;
        }
        if (code == fn_with_iv && count != 1 && b.unit_size % a_.block != 0) {
          return 0xCC00000B;
        }
        return 0;
      }
      default:
        return status_not_implemented;
    }
  }

 private:
  uint32_t reach(uint32_t far, uint32_t n, std::optional<range> extra) const {
    if (far == 0) {
      return status_bad_buffer;
    }
    const range r{lin(far), lin(far) + n};
    if (r.end > one_mib) {
      return status_out_of_reach;
    }
    if (r.begin < low_memory || r.overlaps(module_) || r.overlaps(block_) || r.overlaps(frame_) ||
        (extra && r.overlaps(*extra))) {
      return status_bad_buffer;
    }
    return 0;
  }

  const algorithm& a_;
  range module_, frame_;
  mutable range block_{};
};

class HostileBlocks : public ::testing::TestWithParam<algorithm> {};

// Under the sanitizers the emulator runs far slower; fewer calls there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int calls_per_module = 200;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int calls_per_module = 200;
#else
constexpr int calls_per_module = 1000;
#endif
#else
constexpr int calls_per_module = 1000;
#endif

TEST_P(HostileBlocks, EveryBlockGivesTheLibrarysResultOrATouchFreeRefusal) {
  const algorithm& a = GetParam();
  disk_alg_ops table{};
  ASSERT_TRUE(a.build(table));
  const auto image = qel::disk::boot_module_image(a.id);
  std::mt19937 r(a.id * 977 + 3);

  real_mode_machine m;
  {
    std::vector<uint8_t> noise(one_mib);
    for (auto& v : noise) {
      v = uint8_t(r());
    }
    m.write(0, noise);
  }
  const loaded_module mod = m.load(image, module_segment);
  const auto w16 = [&](size_t at) { return uint32_t(image[at] | image[at + 1] << 8); };
  const uint32_t header = w16(0x08) * 16;
  const range module{mod.segment * 16u, mod.segment * 16u + (image.size() - header) + w16(0x0A) * 16};
  {
    // The extra paragraphs need not be zeroed by the loader.
    std::vector<uint8_t> noise(w16(0x0A) * 16);
    for (auto& v : noise) {
      v = uint8_t(r());
    }
    m.write(uint32_t(module.end - noise.size()), noise);
  }
  const uint32_t stack_top = w16(header + 0x97);
  const uint64_t data = mod.data_segment * 16u;
  const range writable{data + a.writable_from, module.end};
  const uint32_t caller = caller_ss * 16u + caller_sp;
  const range frame{caller - 12, caller};  // flags, ES, DS, EDI, return offset
  const oracle rules(a, module, frame);
  m.record_writes(uint32_t(writable.begin), uint32_t(writable.end));

  {
    // The bound takes effect: eight sectors do not fit 2000 instructions.
    parameter_block b;
    b.context = far_ptr(0x2000, 0);
    b.source = b.destination = far_ptr(0x3000, 0);
    b.unit_size = 512;
    b.count = 8;
    m.write(0x10000, std::span(reinterpret_cast<const uint8_t*>(&b), sizeof b));
    real_mode_registers regs;
    regs.ecx = fn_sectors;
    regs.es = 0x1000;
    regs.ss = caller_ss;
    regs.esp = caller_sp;
    m.limit_instructions(2000);
    m.call(mod, regs);
    ASSERT_EQ(m.error(), "did not return (time limit?)");
    m.limit_instructions(0);
    m.call(mod, regs);
    ASSERT_EQ(m.error(), "");
  }

  // A buffer: mostly somewhere ordinary, else in one of the hostile places.
  std::vector<range> placed;
  const auto far_of = [&](uint64_t linear, bool crossing) -> uint32_t {
    // The far pointer form: normalised, a random one, or one whose offset runs
    // past FFFF for the buffer.
    uint32_t off = uint32_t(linear & 15);
    if (crossing && linear >= 0xFFF0) {
      off = 0xFFF0 + uint32_t(linear & 15);
    } else if (r() % 2) {
      off = uint32_t(std::min<uint64_t>(linear, r() & 0xFFFF));
      off = (off & ~15u) | uint32_t(linear & 15);
      if (off > linear) {
        off = uint32_t(linear & 15);
      }
    }
    const uint64_t seg = (linear - off) / 16;
    return seg > 0xFFFF ? uint32_t(0xFFFF0000u | uint32_t(linear - 0xFFFF0)) : uint32_t(seg << 16 | off);
  };
  const auto pointer = [&](uint32_t n) -> uint32_t {
    const uint32_t kind = r() % 24;
    uint64_t at = 0;
    bool crossing = false;
    if (kind == 0) {
      return 0;  // 0:0
    } else if (kind == 1) {
      at = r() % low_memory;  // interrupt vector table, BIOS data
    } else if (kind == 2) {
      at = one_mib - 1 - r() % std::max<uint32_t>(n, 1);  // straddles 1 MiB
    } else if (kind == 3) {
      return far_ptr(0xFFFF, uint16_t(0x10 + r() % 0xFFE0));  // above 1 MiB
    } else if (kind == 4) {
      at = module.begin + r() % (module.end - module.begin);  // inside the module
    } else if (kind == 5) {
      at = frame.begin - r() % 16 + r() % 24;  // over the call's stack frame
    } else if (kind <= 8 && !placed.empty()) {
      const range& o = placed[r() % placed.size()];  // overlapping another buffer
      at = o.begin + r() % (o.end - o.begin + 16) - std::min<uint64_t>(o.begin, 8);
    } else {
      crossing = kind == 9;
      at = low_memory + r() % (one_mib - low_memory - std::min<uint32_t>(n, one_mib - low_memory - 1));
    }
    placed.push_back({at, at + n});
    return far_of(at, crossing);
  };
  const uint32_t units[] = {0, 1, 7, 8, 15, 16, 17, 24, 31, 33, 100, 512, 520, 0xFFF0, 0xFFF1};

  int refused = 0, answered = 0, ignored = 0;
  for (int i = 0; i < calls_per_module; ++i) {
    placed.clear();
    parameter_block b;
    // Every code of the handler tables and some beyond them in turn, and the
    // functions the module has in between.
    const uint32_t codes = a.handler_slots + 3;
    const uint32_t c = uint32_t(i / 2) % codes;
    const uint8_t functions[] = {fn_get_alg_info, fn_set_key, fn_clear_key,
                                 fn_multipass,    fn_sectors, fn_with_iv};
    const uint8_t code = i % 2 ? functions[r() % std::size(functions)]
                               : uint8_t(c <= a.handler_slots ? c
                                         : c == codes - 2     ? 200
                                                              : 255);
    b.encrypt = r() % 2 ? r() : 0x100 * (r() % 2);
    b.sector = r();
    b.unit_size = units[r() % std::size(units)];
    if (b.unit_size == 0xFFF0 && r() % 16 != 0) {
      b.unit_size = r() % 1100;  // big units now and then: they cost time
    }
    const uint32_t count_kind = r() % 8;
    b.count = count_kind == 0   ? 0
              : count_kind == 1 ? 0x80000001u
              : count_kind == 2 ? 0xFFFFFFFFu
                                : 1 + r() % 4;
    if (b.count > 4 && b.unit_size != 0 && r() % 2) {
      b.count = 1 + r() % 3;
    }
    if (b.unit_size == 0xFFF0 && a.block == 16) {
      // A whole 64 KiB unit costs the AES modules seconds under the write hook:
      // the unit at the limit comes with no units to transform.
      b.count = 0;
      if (code == fn_multipass) {
        b.unit_size = 0xFFF1;
      }
    }
    b.context_size = r() % 4 ? a.context + r() % 3 : r() % (a.context + 1);
    b.key_len = r() % 4 ? a.min_key + r() % (a.max_key + 40) : r() % (a.min_key + 1);
    b.iv_len = r() % 24;
    const uint32_t total = uint32_t(std::min<uint64_t>(uint64_t(b.unit_size) * b.count, 0x20000));
    b.destination = pointer(code == fn_get_alg_info ? 340 : total);
    b.source = r() % 6 == 0 ? b.destination : pointer(total);
    b.context = pointer(a.context);
    b.key = pointer(std::min(b.key_len, a.max_key));
    b.iv = pointer(16);
    b.flags = r();
    // The block itself: usually ordinary, sometimes crossing its segment's end,
    // straddling 1 MiB, beyond it, over the module or over another buffer.
    uint32_t block_far = 0;
    switch (r() % 24) {
      case 0:
        block_far = far_ptr(uint16_t(0x1000 + r() % 0x8000), uint16_t(0xFFC9 + r() % 0x30));
        break;
      case 1:
        block_far = far_of(one_mib - 1 - r() % block_bytes, false);
        break;
      case 2:
        block_far = far_ptr(0xFFFF, uint16_t(0x10 + r() % 0x200));
        break;
      case 3:
        block_far = r() % 2 ? 0 : far_of(r() % low_memory, false);
        break;
      case 4:
      case 5:
      case 6:
        block_far = pointer(block_bytes);
        break;
      default:
        block_far = far_of(low_memory + r() % (one_mib - low_memory - block_bytes), r() % 4 == 0);
        break;
    }
    placed.clear();

    const uint64_t block_at = lin(block_far);
    // (A block over the module is not written there: the module refuses it and
    // its own bytes must stay.)
    for (uint32_t k = 0; k < block_bytes; ++k) {
      if (block_at + k < one_mib && !module.contains(block_at + k, 1)) {
        m.write(uint32_t(block_at + k), std::span(reinterpret_cast<const uint8_t*>(&b) + k, 1));
      }
    }
    const std::vector<uint8_t> before = m.read(0, one_mib);
    const std::optional<uint32_t> expect = rules.status(code, block_far, b);

    // The library on a copy of the whole memory, where the module answers with
    // a result rather than a refusal.
    std::vector<uint8_t> want = before;
    const auto at = [&](uint32_t far) { return far == 0 ? nullptr : want.data() + lin(far); };
    const bool enc = (b.encrypt & 0xFF) != 0;
    uint64_t work = 0;  // bytes transformed, for the instruction bound
    if (expect && (*expect == 0 || *expect == 0xCC00000B)) {
      switch (code) {
        case fn_get_alg_info:
          table.get_alg_info(reinterpret_cast<disk_alg_info*>(at(b.destination)));
          break;
        case fn_set_key:
          ASSERT_EQ(table.set_key(b.key_len, at(b.key), b.context_size, at(b.context)), 0u);
          break;
        case fn_clear_key:
          table.clear_key(at(b.context));
          break;
        case fn_multipass:
          table.crypt_sector_multipass_ex(enc, at(b.context), b.sector, b.unit_size, at(b.source), 0);
          work = uint64_t(a.passes) * b.unit_size;
          break;
        case fn_sectors:
          table.crypt_sectors_ex(enc, at(b.context), b.sector, b.unit_size, b.count, at(b.source),
                                 at(b.destination), 0);
          work = uint64_t(b.unit_size) * b.count;
          break;
        case fn_with_iv:
          if (b.unit_size == 0 && b.count > 1000) {
            break;  // no bytes: the library would only spend seconds on empty units
          }
          ASSERT_EQ(table.crypt_with_iv(enc, at(b.context), b.iv_len, at(b.iv), b.unit_size, b.count,
                                        at(b.source), at(b.destination), 0),
                    *expect);
          work = uint64_t(b.unit_size) * b.count;
          break;
      }
    }
    if (expect) {
      const uint32_t s = *expect;
      for (int k = 0; k < 4; ++k) {
        want[block_at + k] = uint8_t(s >> (8 * k));
      }
    }

    // Bounded: a generous per-byte cost (a tail byte costs a whole block
    // encryption) over a fixed allowance for the checks and the copy.
    m.limit_instructions(400000 + 4000 * work);
    real_mode_registers regs;
    regs.eax = r();
    regs.ebx = r();
    regs.ecx = (r() & 0xFFFFFF00u) | code;
    regs.edx = r();
    regs.esi = r();
    regs.edi = (r() & 0xFFFF0000u) | (block_far & 0xFFFF);
    regs.ebp = r();
    regs.esp = (r() & 0xFFFF0000u) | caller_sp;
    regs.eflags = 0x0002 | (r() & 0x0CD5);
    regs.ds = uint16_t(r());
    regs.es = uint16_t(block_far >> 16);
    regs.fs = uint16_t(r());
    regs.gs = uint16_t(r());
    regs.ss = caller_ss;
    const real_mode_registers after = m.call(mod, regs);
    const auto hex = [](uint64_t v) {
      char t[24];
      std::snprintf(t, sizeof t, "%llx", static_cast<unsigned long long>(v));
      return std::string(t);
    };
    const std::string what = "call " + std::to_string(i) + " code " + std::to_string(code) + " block " +
                             hex(block_far) + " unit " + hex(b.unit_size) + " count " + hex(b.count) +
                             " source " + hex(b.source) + " destination " + hex(b.destination) + " context " +
                             hex(b.context) + " key " + hex(b.key) + "/" + hex(b.key_len) + " iv " +
                             hex(b.iv) + "/" + hex(b.iv_len);
    ASSERT_EQ(m.error(), "") << what;
    ASSERT_EQ(after, regs) << what;

    // Every store: in the module's writable memory, the call's frame, the status
    // word, or the buffer the answered function writes.
    std::optional<range> output;
    if (expect && (*expect == 0 || *expect == 0xCC00000B)) {
      if (code == fn_get_alg_info) {
        output = range{lin(b.destination), lin(b.destination) + 340};
      } else if (code == fn_set_key || code == fn_clear_key) {
        output = range{lin(b.context), lin(b.context) + a.context};
      } else {
        const uint32_t dest = code == fn_multipass ? b.source : b.destination;
        output = range{lin(dest), lin(dest) + uint64_t(b.unit_size) * (code == fn_multipass ? 1 : b.count)};
      }
    }
    for (const auto& [address, n] : m.writes()) {
      const bool ok = frame.contains(address, n) ||
                      (expect && range{block_at, block_at + 4}.contains(address, n)) ||
                      (output && output->contains(address, n));
      ASSERT_TRUE(ok) << what << ": a store of " << n << " bytes at linear " << std::hex << address;
    }
    // What the call stored in module memory is zero again, but the caller's
    // SS:SP at the stack top.
    auto now = m.read(0, one_mib);
    const auto& quiet = m.quiet_writes();
    for (uint32_t k = 0; k < quiet.size(); ++k) {
      const uint64_t address = writable.begin + k;
      if (quiet[k] == 0 || (address >= data + stack_top && address < data + stack_top + 4)) {
        continue;
      }
      ASSERT_EQ(now[address], 0) << what << ": module byte at data offset " << std::hex << address - data
                                 << " not cleared";
    }
    // The rest of memory: the library's result or untouched.
    for (uint64_t k = writable.begin; k < writable.end; ++k) {
      now[k] = want[k] = 0;
    }
    for (uint64_t k = frame.begin; k < frame.end; ++k) {
      now[k] = want[k] = 0;
    }
    if (now != want) {
      size_t first = 0;
      while (now[first] == want[first]) {
        ++first;
      }
      std::string dump;
      size_t last = first;
      while (last < one_mib && now[last] != want[last]) {
        ++last;
      }
      for (size_t k = first; k < std::min<size_t>(first + 16, one_mib); ++k) {
        dump += hex(now[k]) + "/" + hex(want[k]) + " ";
      }
      dump += " differing run of " + std::to_string(last - first) + " bytes";
      FAIL() << what << " " << dump << " status expected " << std::hex << (expect ? *expect : 0) << ", got "
             << (block_at + 4 <= one_mib
                     ? uint32_t(now[block_at] | now[block_at + 1] << 8 | now[block_at + 2] << 16 |
                                uint32_t(now[block_at + 3]) << 24)
                     : 0)
             << "; first difference at linear " << first;
    }
    (!expect ? ignored : *expect != 0 && *expect != 0xCC00000B ? refused : answered) += 1;
  }
  // The random blocks must exercise every side.
  EXPECT_GT(refused, calls_per_module / 10);
  EXPECT_GT(answered, calls_per_module / 10);
  EXPECT_GT(ignored, calls_per_module / 50);
  std::cout << a.name << ": " << answered << " answered, " << refused << " refused, " << ignored
            << " blocks ignored\n";
}

INSTANTIATE_TEST_SUITE_P(Modules, HostileBlocks, ::testing::ValuesIn(algorithms),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qel::test
