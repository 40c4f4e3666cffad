// Calls into a pre-boot module loaded in the emulated machine: the parameter
// block of docs/boot-modules.md, caller buffers at fixed places in conventional
// memory, and the check that every register, the flags and the stack come back.
#ifndef QEL_TESTS_BOOTEMU_MODULE_HARNESS_H
#define QEL_TESTS_BOOTEMU_MODULE_HARNESS_H

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "bootemu/real_mode_machine.h"

namespace qel::test {

// Function codes and status values of the module contract.
enum module_function : uint8_t {
  fn_get_alg_info = 0,
  fn_set_key = 1,
  fn_clear_key = 2,
  fn_multipass = 3,
  fn_sectors = 4,
  fn_with_iv = 7,
};
inline constexpr uint32_t status_not_implemented = 0xCC0D0001;
inline constexpr uint32_t status_out_of_reach = 0xCC0D0002;
inline constexpr uint32_t status_not_relocated = 0xCC0D0003;

/// A far pointer as the block holds it: offset in the low word, segment high.
inline uint32_t far_ptr(uint16_t segment, uint16_t offset) { return uint32_t(segment) << 16 | offset; }
inline uint32_t linear(uint32_t far) { return (far >> 16) * 16u + (far & 0xFFFF); }

struct parameter_block {
  uint32_t status = 0xFFFFFFFF;  // written by the module
  uint32_t encrypt = 0;
  uint32_t context = 0;
  uint32_t context_size = 0;
  uint32_t key = 0;
  uint32_t key_len = 0;
  uint32_t sector = 0;
  uint32_t unit_size = 0;
  uint32_t count = 0;
  uint32_t source = 0;
  uint32_t destination = 0;
  uint32_t iv = 0;
  uint32_t iv_len = 0;
  uint32_t flags = 0;
};
static_assert(sizeof(parameter_block) == 56);

// Where the caller's things live (all below the module, which loads at 0x8000).
inline constexpr uint32_t block_far = 0x00700010;    // 0070:0010
inline constexpr uint32_t context_far = 0x00800003;  // 0080:0003, deliberately unaligned
inline constexpr uint32_t key_far = 0x00A00005;      // 00A0:0005
inline constexpr uint32_t iv_far = 0x00B00001;       // 00B0:0001
inline constexpr uint32_t source_far = 0x20000007;   // 2000:0007, room for 64 KiB
inline constexpr uint32_t dest_far = 0x40000009;     // 4000:0009
inline constexpr uint16_t caller_ss = 0x0600, caller_sp = 0x0FF0;
inline constexpr uint16_t module_segment = 0x0800;

class module_harness {
 public:
  explicit module_harness(std::span<const uint8_t> image, bool relocate = true, uint32_t seed = 1);

  /// Runs one function; checks that registers, flags and stack came back (adds a
  /// gtest failure otherwise) and answers the block as the module left it.
  parameter_block run(uint8_t function, parameter_block block);

  real_mode_machine& machine() { return machine_; }
  const loaded_module& module() const { return module_; }

 private:
  real_mode_machine machine_;
  loaded_module module_;
  std::mt19937 random_;
};

}  // namespace qel::test

#endif
