// The secure wipe zeroes exactly the bytes it is given, at any alignment and length.
#include "core/secure_wipe.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(SecureWipe, ZeroesExactlyTheGivenRange) {
  for (std::size_t offset : {0, 1, 7, 15}) {
    for (std::size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 4095, 4097}) {
      std::vector<uint8_t> bytes(offset + n + 16, 0xA5);
      qel::secure_wipe(bytes.data() + offset, n);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool inside = i >= offset && i < offset + n;
        ASSERT_EQ(bytes[i], inside ? 0 : 0xA5) << "offset " << offset << ", length " << n << ", byte " << i;
      }
    }
  }
  qel::secure_wipe(nullptr, 0);  // nothing to touch
}

}  // namespace
