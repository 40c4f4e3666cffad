// A 16-bit real-mode machine (1 MiB of memory, no BIOS) on the unicorn emulator,
// and a loader that places a pre-boot module image in it as a pre-boot loader
// does: load image at a chosen segment, relocations applied, entry found through
// the module header.
#ifndef QEL_TESTS_BOOTEMU_REAL_MODE_MACHINE_H
#define QEL_TESTS_BOOTEMU_REAL_MODE_MACHINE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct uc_struct;

namespace qel::test {

struct real_mode_registers {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, esp = 0;
  uint32_t eflags = 0x0002;
  uint16_t ds = 0, es = 0, fs = 0, gs = 0, ss = 0;
  bool operator==(const real_mode_registers&) const = default;
};
std::string describe(const real_mode_registers& r);

struct loaded_module {
  uint16_t segment = 0;       // load segment (code segment)
  uint16_t data_segment = 0;  // as the module header holds it after loading
  uint16_t entry_segment = 0;
  uint16_t entry_offset = 0;
  /// The data segment's paragraph within the load image.
  uint16_t data_segment_offset() const { return uint16_t(data_segment - segment); }
};

class real_mode_machine {
 public:
  static constexpr uint32_t memory_bytes = 0x100000;

  real_mode_machine();
  ~real_mode_machine();
  real_mode_machine(const real_mode_machine&) = delete;
  real_mode_machine& operator=(const real_mode_machine&) = delete;

  void write(uint32_t linear, std::span<const uint8_t> bytes);
  std::vector<uint8_t> read(uint32_t linear, size_t count);
  void write32(uint32_t linear, uint32_t value);
  uint32_t read32(uint32_t linear);

  /// Places the MZ image's load image at segment, applies its relocation table
  /// (unless told not to) and reads the entry from the module header.
  loaded_module load(std::span<const uint8_t> image, uint16_t segment, bool apply_relocations = true);

  /// Near-calls the module's entry with the given registers (CS becomes the
  /// entry segment, as a caller in that segment has it); the caller's return
  /// address is pushed at SS:SP first. Answers the registers after the return;
  /// empty error() when the call came back, else what stopped it.
  real_mode_registers call(const loaded_module& m, const real_mode_registers& before);

  const std::string& error() const { return error_; }
  /// Track the lowest SP of later calls while SS is the given segment (slows the
  /// emulator down; 0 stops tracking).
  void track_stack(uint16_t ss) { tracked_ss_ = ss; }
  /// The lowest SP seen with SS the tracked segment in the last call.
  uint16_t lowest_sp() const { return lowest_sp_; }

  /// Stop a call after this many instructions (0: only the 60 s time limit); a
  /// call stopped so reports that it did not return.
  void limit_instructions(uint64_t n) { instruction_limit_ = n; }
  /// Count the instructions of later calls (slows the emulator down).
  void count_instructions(bool on) { counting_ = on; }
  /// Instructions of the last call, when counting.
  uint64_t instructions() const { return instructions_; }
  /// Record the memory writes of later calls: those in [quiet_begin, quiet_end)
  /// as a mark per byte, every other one as (linear address, bytes).
  void record_writes(uint32_t quiet_begin, uint32_t quiet_end);
  const std::vector<std::pair<uint32_t, uint32_t>>& writes() const { return writes_; }
  const std::vector<uint8_t>& quiet_writes() const { return quiet_; }

 private:
  uc_struct* uc_ = nullptr;
  std::string error_;
  uint16_t tracked_ss_ = 0;
  uint16_t lowest_sp_ = 0xFFFF;
  uint64_t instruction_limit_ = 0;
  bool counting_ = false;
  uint64_t instructions_ = 0;
  size_t write_hook_ = 0;  // uc_hook
  std::vector<std::pair<uint32_t, uint32_t>> writes_;
  uint32_t quiet_begin_ = 0;
  std::vector<uint8_t> quiet_;
};

}  // namespace qel::test

#endif
