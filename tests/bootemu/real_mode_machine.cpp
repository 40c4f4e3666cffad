#include "bootemu/real_mode_machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

// The emulator library keeps some translation-cache pages until the process ends;
// LeakSanitizer is told so, it is not this code's memory.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libunicorn.so\n"; }

namespace qel::test {
namespace {

// Turns an emulator status into an exception. The result of uc_emu_start does not go through here,
// because a stopped guest is a test result for error() to report.
void check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) {
    throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
  }
}

// Reads low byte first, so the bytes 34 12 give 0x1234. The caller must keep at + 1 inside the
// span.
uint16_t le16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// The return offset pushed for the module's near return; execution stops when it
// is reached, so it is never run.
constexpr uint16_t return_offset = 0xFFF0;

}  // namespace

std::string describe(const real_mode_registers& r) {
  std::ostringstream s;
  // std::hex stays in force for the rest of the stream, so one use covers all the registers.
  s << std::hex << "eax=" << r.eax << " ebx=" << r.ebx << " ecx=" << r.ecx << " edx=" << r.edx
    << " esi=" << r.esi << " edi=" << r.edi << " ebp=" << r.ebp << " esp=" << r.esp << " eflags=" << r.eflags
    << " ds=" << r.ds << " es=" << r.es << " fs=" << r.fs << " gs=" << r.gs << " ss=" << r.ss;
  return s.str();
}

real_mode_machine::real_mode_machine() {
  check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "uc_open");
  // One mapping holds code, data and stack, hence all permissions. Linear addresses from 0x100000
  // up, such as FFFF:0010, are unmapped, and write() or read() throws for them.
  check(uc_mem_map(uc_, 0, memory_bytes, UC_PROT_ALL), "uc_mem_map");
}

real_mode_machine::~real_mode_machine() { uc_close(uc_); }

void real_mode_machine::record_writes(uint32_t quiet_begin, uint32_t quiet_end) {
  quiet_begin_ = quiet_begin;
  quiet_.assign(quiet_end - quiet_begin, 0);
  if (write_hook_ != 0) {
    return;
  }
  // Installed once: adding or removing a hook makes the emulator translate the
  // code anew.
  check(uc_hook_add(uc_, &write_hook_, UC_HOOK_MEM_WRITE,
                    reinterpret_cast<void*>(
                        +[](uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* self) {
                          auto* machine = static_cast<real_mode_machine*>(self);
                          const uint64_t q = address - machine->quiet_begin_;
                          if (address >= machine->quiet_begin_ && q + size <= machine->quiet_.size()) {
                            std::fill_n(machine->quiet_.begin() + q, size, uint8_t{1});
                          } else {
                            machine->writes_.emplace_back(uint32_t(address), uint32_t(size));
                          }
                        }),
                    this, 1, 0),
        "uc_hook_add");
}

void real_mode_machine::write(uint32_t linear, std::span<const uint8_t> bytes) {
  check(uc_mem_write(uc_, linear, bytes.data(), bytes.size()), "uc_mem_write");
}

std::vector<uint8_t> real_mode_machine::read(uint32_t linear, size_t count) {
  std::vector<uint8_t> out(count);
  check(uc_mem_read(uc_, linear, out.data(), count), "uc_mem_read");
  return out;
}

void real_mode_machine::write32(uint32_t linear, uint32_t value) {
  const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  write(linear, b);
}

uint32_t real_mode_machine::read32(uint32_t linear) {
  const auto b = read(linear, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

loaded_module real_mode_machine::load(std::span<const uint8_t> image, uint16_t segment,
                                      bool apply_relocations) {
  if (image.size() < 0x20 || image[0] != 'M' || image[1] != 'Z') {
    throw std::runtime_error("not an MZ image");
  }
  // The MZ header gives its own size in 16-byte paragraphs: a value of 2 means that the load image
  // starts at byte 32.
  const uint32_t header = le16(image, 0x08) * 16u;
  const uint32_t base = segment * 16u;
  const auto load_image = image.subspan(header);
  write(base, load_image);
  // The extra paragraphs the header asks for hold the module's stack.
  write(base + uint32_t(load_image.size()), std::vector<uint8_t>(le16(image, 0x0A) * 16u, 0));
  if (apply_relocations) {
    const uint32_t table = le16(image, 0x18);
    for (uint32_t i = 0; i < le16(image, 0x06); ++i) {
      // A relocation entry is an offset word followed by a segment word, relative to the load
      // image. With base 0x8000, offset 0x0004 and segment 0x0010 the word to patch lies at 0x8000
      // + 0x100 + 4 = 0x8104.
      const uint32_t at = base + le16(image, table + 4 * i + 2) * 16u + le16(image, table + 4 * i);
      const auto word = read(at, 2);
      // The sum is cut to 16 bits like a segment register: a stored 0x0012 loaded at segment
      // 0x0800 becomes 0x0812.
      const uint16_t value = uint16_t((word[0] | word[1] << 8) + segment);
      const uint8_t patched[2] = {uint8_t(value), uint8_t(value >> 8)};
      write(at, patched);
    }
  }
  // Read back from guest memory and not from the image, so that the segment fields show the
  // relocations just applied.
  const auto h = read(base, 0x7E);
  if (std::memcmp(h.data(), "DLM\0", 4) != 0) {
    throw std::runtime_error("no module header");
  }
  loaded_module m;
  m.segment = segment;
  m.data_segment = le16(h, 0x08);
  // Without relocations the header still holds relative segments; the loader
  // knows where it put the module.
  m.entry_segment = uint16_t(le16(h, 0x32) + (apply_relocations ? 0 : segment));
  // An offset counts from its segment, so it needs no adjustment for where the module was loaded.
  m.entry_offset = le16(h, 0x34);
  return m;
}

real_mode_registers real_mode_machine::call(const loaded_module& m, const real_mode_registers& before) {
  error_.clear();
  const uint16_t sp = uint16_t(before.esp - 2);
  const uint8_t ret[2] = {uint8_t(return_offset), uint8_t(return_offset >> 8)};
  write(before.ss * 16u + sp, ret);

  const int ids[] = {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX,
                     UC_X86_REG_ESI, UC_X86_REG_EDI, UC_X86_REG_EBP, UC_X86_REG_EFLAGS};
  const uint32_t values[] = {before.eax, before.ebx, before.ecx, before.edx,
                             before.esi, before.edi, before.ebp, before.eflags};
  for (size_t i = 0; i < std::size(ids); ++i) {
    check(uc_reg_write(uc_, ids[i], &values[i]), "uc_reg_write");
  }
  const uint32_t esp = (before.esp & 0xFFFF0000u) | sp;
  check(uc_reg_write(uc_, UC_X86_REG_ESP, &esp), "uc_reg_write");
  const int seg_ids[] = {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES,
                         UC_X86_REG_FS, UC_X86_REG_GS, UC_X86_REG_SS};
  const uint32_t segs[] = {m.entry_segment, before.ds, before.es, before.fs, before.gs, before.ss};
  for (size_t i = 0; i < std::size(seg_ids); ++i) {
    check(uc_reg_write(uc_, seg_ids[i], &segs[i]), "uc_reg_write");
  }

  uc_hook interrupt_hook = 0, stack_hook = 0;
  lowest_sp_ = 0xFFFF;
  if (tracked_ss_ != 0) {
    check(uc_hook_add(uc_, &stack_hook, UC_HOOK_CODE,
                      reinterpret_cast<void*>(+[](uc_engine* uc, uint64_t, uint32_t, void* self) {
                        auto* machine = static_cast<real_mode_machine*>(self);
                        uint32_t ss = 0, now = 0;
                        uc_reg_read(uc, UC_X86_REG_SS, &ss);
                        uc_reg_read(uc, UC_X86_REG_SP, &now);
                        if (uint16_t(ss) == machine->tracked_ss_ && uint16_t(now) < machine->lowest_sp_) {
                          machine->lowest_sp_ = uint16_t(now);
                        }
                      }),
                      this, 1, 0),
          "uc_hook_add");
  }
  uc_hook count_hook = 0;
  instructions_ = 0;
  writes_.clear();
  std::fill(quiet_.begin(), quiet_.end(), uint8_t{0});
  if (counting_) {
    check(uc_hook_add(uc_, &count_hook, UC_HOOK_CODE,
                      reinterpret_cast<void*>(
                          +[](uc_engine*, uint64_t, uint32_t, void* n) { ++*static_cast<uint64_t*>(n); }),
                      &instructions_, 1, 0),
          "uc_hook_add");
    // Code translated before the hook existed would not count.
    check(uc_ctl_flush_tlb(uc_), "uc_ctl_flush_tlb");
  }
  int interrupt = -1;
  check(uc_hook_add(uc_, &interrupt_hook, UC_HOOK_INTR,
                    reinterpret_cast<void*>(+[](uc_engine* uc, uint32_t number, void* seen) {
                      *static_cast<int*>(seen) = int(number);
                      uc_emu_stop(uc);
                    }),
                    &interrupt, 1, 0),
        "uc_hook_add");
  const uint64_t begin = m.entry_segment * 16u + m.entry_offset;
  const uint64_t until = m.entry_segment * 16u + return_offset;
  const uc_err e = uc_emu_start(uc_, begin, until, 60ull * 1000 * 1000, instruction_limit_);
  uc_hook_del(uc_, interrupt_hook);
  if (count_hook != 0) {
    uc_hook_del(uc_, count_hook);
  }
  if (tracked_ss_ != 0) {
    uc_hook_del(uc_, stack_hook);
  }

  real_mode_registers after;
  uint32_t* outs[] = {&after.eax, &after.ebx, &after.ecx, &after.edx,
                      &after.esi, &after.edi, &after.ebp, &after.eflags};
  for (size_t i = 0; i < std::size(ids); ++i) {
    check(uc_reg_read(uc_, ids[i], outs[i]), "uc_reg_read");
  }
  check(uc_reg_read(uc_, UC_X86_REG_ESP, &after.esp), "uc_reg_read");
  uint32_t seg_out[6] = {};
  for (size_t i = 0; i < std::size(seg_ids); ++i) {
    check(uc_reg_read(uc_, seg_ids[i], &seg_out[i]), "uc_reg_read");
  }
  after.ds = uint16_t(seg_out[1]);
  after.es = uint16_t(seg_out[2]);
  after.fs = uint16_t(seg_out[3]);
  after.gs = uint16_t(seg_out[4]);
  after.ss = uint16_t(seg_out[5]);
  uint32_t ip = 0;
  uc_reg_read(uc_, UC_X86_REG_IP, &ip);
  if (e != UC_ERR_OK) {
    error_ = std::string("emulation stopped: ") + uc_strerror(e);
  } else if (interrupt >= 0) {
    error_ = "interrupt " + std::to_string(interrupt);
  } else if (uint16_t(ip) != return_offset || uint16_t(seg_out[0]) != m.entry_segment) {
    error_ = "did not return (time limit?)";
  }
  return after;
}

}  // namespace qel::test
