/*
 * Loads a boot module into an emulated real-mode machine and calls it with the function code in CL
 * and the parameter block's address in ES:DI. Each call copies the block in, checks that the
 * module preserved the registers, and returns the block as the module left it, status included.
 */
#include "bootemu/module_harness.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qel::test {

module_harness::module_harness(std::span<const uint8_t> image, bool relocate, uint32_t seed) : random_(seed) {
  module_ = machine_.load(image, module_segment, relocate);
}

parameter_block module_harness::run(uint8_t function, parameter_block block) {
  machine_.write(linear(block_far), std::span(reinterpret_cast<const uint8_t*>(&block), sizeof block));
  real_mode_registers before;
  before.eax = random_();
  before.ebx = random_();
  before.ecx = (random_() & 0xFFFFFF00u) | function;
  before.edx = random_();
  before.esi = random_();
  before.edi = (random_() & 0xFFFF0000u) | (block_far & 0xFFFF);
  before.ebp = random_();
  before.esp = (random_() & 0xFFFF0000u) | caller_sp;
  // Arithmetic flags and the direction flag at random, interrupts off (no BIOS).
  before.eflags = 0x0002 | (random_() & 0x0CD5);
  before.ds = uint16_t(random_());
  before.es = uint16_t(block_far >> 16);
  before.fs = uint16_t(random_());
  before.gs = uint16_t(random_());
  before.ss = caller_ss;
  const real_mode_registers after = machine_.call(module_, before);
  EXPECT_EQ(machine_.error(), "") << "function " << int(function);
  // Random register contents make a clobbered register or flag show up here.
  EXPECT_EQ(after, before) << "function " << int(function) << "\nbefore " << describe(before) << "\nafter  "
                           << describe(after);
  const auto bytes = machine_.read(linear(block_far), sizeof block);
  std::memcpy(&block, bytes.data(), sizeof block);
  return block;
}

}  // namespace qel::test
