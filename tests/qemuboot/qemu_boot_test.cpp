// A real BIOS boot (QEMU with SeaBIOS) runs a pre-boot module from a raw disk: our
// boot sector loads the module, applies its relocations, sets the key and decrypts
// sectors that the library's table encrypted, and writes the plaintext to COM1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "disk/boot_modules.h"
#include "disk/builders.h"
#include "qel/disk.h"

namespace {

// Asks the shell for each name in turn and returns the first one found on the path, or an empty
// string, which makes the test skip.
std::string find_qemu() {
  for (const char* name : {"qemu-system-x86_64", "qemu-system-i386"}) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) == 0) {
      return name;
    }
  }
  return {};
}

// A file that cannot be opened gives an empty vector, which the size check on the boot sector
// catches.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes the low byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12. The
// caller must leave four bytes of room at the offset.
void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) {
    v[at + i] = uint8_t(x >> (8 * i));
  }
}

struct boot_case {
  const char* name;
  // Selects the module image, while build fills the library's table. Both must name the same
  // algorithm, or the module would decrypt something else.
  uint32_t alg_id;
  bool (*build)(disk_alg_ops&);
};

class QemuBoot : public ::testing::TestWithParam<boot_case> {};

TEST_P(QemuBoot, BootSectorDecryptsLibrarySectorsThroughTheModule) {
  const std::string qemu = find_qemu();
  if (qemu.empty()) {
    GTEST_SKIP() << "qemu-system-x86 is not installed (scripts/setup-deps installs it)";
  }
  const auto boot = read_file(QEL_BOOT_SECTOR_PATH);
  ASSERT_EQ(boot.size(), 512u);
  const auto image = qel::disk::boot_module_image(GetParam().alg_id);
  ASSERT_FALSE(image.empty());
  disk_alg_ops table{};
  ASSERT_TRUE(GetParam().build(table));

  std::mt19937 r(GetParam().alg_id);
  std::vector<uint8_t> key(32), plain(3 * 512);
  for (auto& b : key) {
    b = uint8_t(r());
  }
  for (auto& b : plain) {
    b = uint8_t(r());
  }
  const uint32_t first_sector = 0x12345678;
  std::vector<uint8_t> context(512);
  ASSERT_EQ(table.set_key(32, key.data(), 512, context.data()), 0u);
  std::vector<uint8_t> cipher = plain;
  ASSERT_EQ(table.crypt_sectors(1, context.data(), first_sector, 512, 3, cipher.data()), 0u);

  const uint32_t module_sectors = uint32_t((image.size() + 511) / 512);
  std::vector<uint8_t> disk(512 * (2 + module_sectors) + cipher.size() + 64 * 1024, 0);
  std::copy(boot.begin(), boot.end(), disk.begin());
  disk[512] = uint8_t(module_sectors);
  disk[513] = uint8_t(module_sectors >> 8);
  disk[514] = 3;
  put32(disk, 516, first_sector);
  put32(disk, 520, 32);
  std::copy(key.begin(), key.end(), disk.begin() + 524);
  std::copy(image.begin(), image.end(), disk.begin() + 1024);
  std::copy(cipher.begin(), cipher.end(), disk.begin() + 512 * (2 + module_sectors));
  // Named for this process: CI runs the suites of several build trees at once.
  const std::string path =
      ::testing::TempDir() + "qel_boot_" + GetParam().name + "_" + std::to_string(getpid()) + ".img";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));

  const std::string command =
      "timeout 60 " + qemu +
      " -nographic -monitor none -serial stdio -no-reboot -nic none -m 16 -drive file=" + path +
      ",format=raw,if=ide -device isa-debug-exit,iobase=0xf4,iosize=0x04 </dev/null 2>&1";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
    output.append(buffer, n);
  }
  const int status = pclose(p);
  std::remove(path.c_str());
  // isa-debug-exit ends QEMU with (value << 1) | 1; the boot sector writes 0x10.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0x21) << "status " << status << "\n" << output;

  std::string hex;
  static const char digits[] = "0123456789abcdef";
  for (uint8_t b : plain) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  const size_t at = output.find("PLAIN:");
  ASSERT_NE(at, std::string::npos) << output;
  EXPECT_EQ(output.substr(at + 6, hex.size()), hex);
}

INSTANTIATE_TEST_SUITE_P(Modules, QemuBoot,
                         ::testing::Values(boot_case{"aes_256_cbc", DISK_ALG_AES_256_CBC,
                                                     qel::disk::build_aes_256_cbc},
                                           boot_case{"rc5_18", DISK_ALG_RC5_18, qel::disk::build_rc5_18}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
