// The pre-boot module images: MZ header, relocation table, module header, entry
// stub, and the algorithm record and constants in the data segment.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/alg_info.h"
#include "disk/boot_modules.h"
#include "disk/builders.h"
#include "disk/constants.h"

namespace {

// Checks the boot module images against one row of expected numbers per algorithm, each
// parameterised test running once for every row. SetUp fetches the image by alg_id and derives two
// pointers from the row, one to the load image behind the MZ header and one to the data segment
// inside it; the test bodies read through these. The relocation list is parsed from the image
// itself and used both by the relocation test and by the stub test, which needs an external
// disassembler and is skipped without one.
struct module_facts {
  uint32_t alg_id;
  uint32_t size;
  uint16_t last_page, pages, relocations, header_paragraphs, extra_paragraphs;
  // data_segment counts 16-byte paragraphs from the start of the load image, so 949 means byte
  // 15184; the other two are byte offsets inside that segment.
  uint16_t data_segment, info_offset, stack_top;
  bool (*build)(disk_alg_ops&);  // the table whose slot 0 the module must match
  uint32_t seed_bytes;           // tail_seed bytes the module carries
  bool carries_mask;
};

const module_facts modules[] = {
    {DISK_ALG_AES_256_CBC, 21453, 461, 42, 109, 30, 71, 949, 0x11E, 0x674, qel::disk::build_aes_256_cbc, 0,
     false},
    {DISK_ALG_RC5_12, 3160, 88, 7, 13, 6, 16, 105, 0x008, 0x564, qel::disk::build_rc5_12, 8, true},
    {DISK_ALG_RC5_18, 3450, 378, 7, 14, 6, 16, 123, 0x00A, 0x566, qel::disk::build_rc5_18, 8, true},
    {DISK_ALG_ZVAES_256_CBC, 18087, 167, 36, 44, 13, 73, 774, 0x01C, 0x570, qel::disk::build_zvaes_256_cbc,
     16, false},
};

// Assembles the bytes low one first, so the result does not depend on host byte order or
// alignment: 0x4D, 0x5A gives 0x5A4D.
uint16_t w16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t w32(const uint8_t* p) { return uint32_t(w16(p)) | uint32_t(w16(p + 2)) << 16; }

class BootModuleTest : public ::testing::TestWithParam<module_facts> {
 protected:
  void SetUp() override {
    image_ = qel::disk::boot_module_image(GetParam().alg_id);
    // A fatal failure here keeps the test body from running, so no test follows pointers computed
    // for an image of the wrong size.
    ASSERT_EQ(image_.size(), GetParam().size);
    load_ = image_.data() + GetParam().header_paragraphs * 16;
    load_size_ = image_.size() - GetParam().header_paragraphs * 16;
    data_ = load_ + GetParam().data_segment * 16;
  }
  struct relocation {
    uint16_t offset, segment;
    // Turns a segment:offset pair into a byte offset in the load image. Different pairs can name
    // the same byte, so sites are compared in this form: 949:4 becomes 15184 + 4 = 15188.
    uint32_t at() const { return segment * 16u + offset; }
  };
  std::vector<relocation> relocations() const {
    std::vector<relocation> r;
    // The count comes from the image, not from the row. Entries are four bytes, offset word first,
    // starting at 0x20; the header test pins both the count and that start.
    for (uint32_t i = 0; i < w16(&image_[0x06]); ++i) {
      r.push_back({w16(&image_[0x20 + 4 * i]), w16(&image_[0x22 + 4 * i])});
    }
    return r;
  }

  // A view, not a copy; load_ and data_ point into the same bytes.
  std::span<const uint8_t> image_;
  const uint8_t* load_ = nullptr;
  size_t load_size_ = 0;
  const uint8_t* data_ = nullptr;
};

void PrintTo(const module_facts& m, std::ostream* os) { *os << "alg_id " << m.alg_id; }

TEST_P(BootModuleTest, MzHeaderDescribesTheImage) {
  const auto& m = GetParam();
  const uint8_t* h = image_.data();
  EXPECT_EQ(h[0], 'M');
  EXPECT_EQ(h[1], 'Z');
  EXPECT_EQ(w16(h + 0x02), m.last_page);
  EXPECT_EQ(w16(h + 0x04), m.pages);
  // The last page is only partly used, so it is counted by its own length: for AES, 41 * 512 + 461
  // = 21453.
  EXPECT_EQ((w16(h + 0x04) - 1u) * 512u + w16(h + 0x02), image_.size()) << "size from the header";
  EXPECT_EQ(w16(h + 0x06), m.relocations);
  EXPECT_EQ(w16(h + 0x08), m.header_paragraphs);
  EXPECT_EQ(w16(h + 0x0A), m.extra_paragraphs);
  EXPECT_EQ(w16(h + 0x0C), 0xFFFF);
  // The initial SS:SP and CS:IP are among these zero fields, so the header supplies no stack of
  // its own; the entry stub loads SS and SP itself.
  for (uint32_t field : {0x0E, 0x10, 0x12, 0x14, 0x16, 0x1A}) {
    EXPECT_EQ(w16(h + field), 0) << "field " << field;
  }
  EXPECT_EQ(w16(h + 0x18), 0x20);
  EXPECT_EQ(w32(h + 0x1C), 0u);
  // The gap between table and load image must be zero. For AES the table ends at 32 + 4 * 109 =
  // 468 and the header at 480, leaving 12 bytes; for ZVAES both end at 208, and the check passes
  // on an empty range.
  const uint32_t table_end = 0x20 + 4 * m.relocations;
  ASSERT_LE(table_end, m.header_paragraphs * 16u);
  EXPECT_TRUE(std::all_of(h + table_end, h + m.header_paragraphs * 16, [](uint8_t b) { return b == 0; }));
}

TEST_P(BootModuleTest, EveryRelocationNamesASegmentWordOfTheLoadImage) {
  const auto& m = GetParam();
  std::set<uint32_t> sites;
  for (const auto& r : relocations()) {
    // The whole two-byte word must lie inside the image, because it is read from there just below.
    ASSERT_LE(r.at() + 2, load_size_) << r.segment << ":" << r.offset;
    // A site listed twice would have the load segment added to it twice.
    EXPECT_TRUE(sites.insert(r.at()).second) << "named twice: " << r.at();
    // Relocated words hold a segment relative to the load image: the code segment
    // (0) or the data segment.
    const uint16_t value = w16(load_ + r.at());
    EXPECT_TRUE(value == 0 || value == m.data_segment) << "word at " << r.at() << " holds " << value;
    if (r.segment != 0) {
      EXPECT_EQ(r.segment, m.data_segment) << "a data-segment site is named from the data segment";
    }
  }
  // In the image these words hold the data segment, 0 and 0. A zero segment looks like padding, so
  // only its relocation entry shows that it must be adjusted on loading.
  for (uint32_t header_word : {0x08u, 0x0Au, 0x32u}) {
    EXPECT_TRUE(sites.count(header_word)) << "module header word " << header_word;
  }
  const auto in_data =
      std::count_if(sites.begin(), sites.end(), [&](uint32_t at) { return at >= m.data_segment * 16u; });
  // Comparing two booleans tests both directions: AES must have such a site and the other modules
  // must have none.
  EXPECT_EQ(in_data > 0, m.alg_id == DISK_ALG_AES_256_CBC) << "only the AES module relocates data words";
}

TEST_P(BootModuleTest, LoadImageStartsWithTheModuleHeader) {
  const auto& m = GetParam();
  EXPECT_EQ(std::memcmp(load_, "DLM\0", 4), 0);
  EXPECT_EQ(w32(load_ + 0x04), 1u);
  EXPECT_EQ(w16(load_ + 0x08), m.data_segment);
  EXPECT_EQ(w16(load_ + 0x0A), 0);
  EXPECT_EQ(w32(load_ + 0x0C), 18u);
  EXPECT_EQ(w16(load_ + 0x10), 0);
  // The initialiser fills the rest of the array with zeros, so comparing 32 bytes also demands
  // zero padding after the name, up to offset 0x32.
  char name[32] = "ORV_asm_crypt";
  EXPECT_EQ(std::memcmp(load_ + 0x12, name, 32), 0);
  EXPECT_EQ(w16(load_ + 0x32), 0);
  // The same offset ends the zero fill checked below and is where disassemble_stub starts
  // decoding.
  EXPECT_EQ(w32(load_ + 0x34), 0x7Eu);
  EXPECT_TRUE(std::all_of(load_ + 0x38, load_ + 0x7E, [](uint8_t b) { return b == 0; }));
}

TEST_P(BootModuleTest, DataSegmentCarriesTheRecordAndTheConstants) {
  const auto& m = GetParam();
  const disk_alg_info* info = qel::disk::alg_info_of(m.alg_id);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(std::memcmp(data_ + m.info_offset, info, sizeof *info), 0);
  disk_alg_ops t{};
  ASSERT_TRUE(m.build(t));
  ASSERT_NE(t.get_alg_info, nullptr);
  disk_alg_info from_table{};
  t.get_alg_info(&from_table);
  EXPECT_EQ(std::memcmp(data_ + m.info_offset, &from_table, sizeof from_table), 0) << "slot 0's record";
  const uint8_t* data_end = image_.data() + image_.size();
  auto carries = [&](const uint8_t* wanted, size_t n) {
    return std::search(data_, data_end, wanted, wanted + n) != data_end;
  };
  if (m.seed_bytes > 0) {
    EXPECT_TRUE(carries(qel::disk::tail_seed, m.seed_bytes));
  }
  if (m.carries_mask) {
    const uint32_t mask = qel::disk::sector_iv_mask;
    const uint8_t le[4] = {uint8_t(mask), uint8_t(mask >> 8), uint8_t(mask >> 16), uint8_t(mask >> 24)};
    EXPECT_TRUE(carries(le, 4));
  }
  EXPECT_LE(m.stack_top + 4u, (data_end - data_) + m.extra_paragraphs * 16u);
}

// The stub as ndisasm reads it, one "mnemonic operands" string per instruction, up
// to its near return; empty when ndisasm is not installed.
struct instruction {
  uint32_t address;
  std::string text;
};
std::vector<instruction> disassemble_stub(const uint8_t* code, size_t size) {
  std::vector<instruction> out;
  std::string path = ::testing::TempDir() + "qel_boot_module_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    return out;
  }
  close(fd);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(code), std::streamsize(size));
  FILE* p = popen(("ndisasm -b16 -o 0x7e -e 0x7e '" + path + "' 2>/dev/null").c_str(), "r");
  if (p == nullptr) {
    return out;
  }
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    std::istringstream s(line);
    std::string address, encoded, text;
    s >> address >> encoded;
    std::getline(s >> std::ws, text);
    out.push_back({uint32_t(std::stoul(address, nullptr, 16)), text});
    if (text == "ret") {
      break;
    }
  }
  pclose(p);
  std::remove(path.c_str());
  return out;
}

TEST_P(BootModuleTest, EntryStubSwitchesStacksCallsTheDispatcherAndRestores) {
  const auto& m = GetParam();
  const auto stub = disassemble_stub(load_, m.data_segment * 16u);
  if (stub.empty()) {
    GTEST_SKIP() << "ndisasm not available";
  }
  auto hex = [](uint32_t v) {
    std::ostringstream s;
    s << "0x" << std::hex << v;
    return s.str();
  };
  std::vector<std::string> texts;
  for (const auto& i : stub) {
    texts.push_back(i.text);
  }
  auto find = [&](const std::string& t, size_t from = 0) {
    return size_t(std::find(texts.begin() + from, texts.end(), t) - texts.begin());
  };
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
            (std::vector<std::string>{"push edi", "push ds", "push es"}));

  // Both data-segment loads are relocation sites (the immediate after the opcode).
  const std::string load_data = "mov di," + hex(m.data_segment);
  const size_t first = find(load_data), second = find(load_data, first + 1);
  ASSERT_LT(second, texts.size());
  std::set<uint32_t> sites;
  for (const auto& r : relocations()) {
    sites.insert(r.at());
  }
  EXPECT_TRUE(sites.count(stub[first].address + 1));
  EXPECT_TRUE(sites.count(stub[second].address + 1));
  EXPECT_EQ(texts[first + 1], "mov ds,di");
  EXPECT_EQ(texts[second + 1], "mov ss,di");
  EXPECT_EQ(texts[second + 2], "mov sp," + hex(m.stack_top));
  const size_t cli = find("cli");
  EXPECT_TRUE(cli < second) << "interrupts off while SS and SP change";
  EXPECT_NE(find("mov [" + hex(m.stack_top) + "],sp"), texts.size()) << "caller's SP recorded";
  EXPECT_NE(find("mov [" + hex(m.stack_top + 2) + "],ss"), texts.size()) << "caller's SS recorded";

  // pushad, then the arguments last to first, the near call, and the way back.
  const size_t pushad = find("pushad");
  ASSERT_LT(pushad + 13, texts.size());
  EXPECT_EQ(texts[pushad + 1], "xor ch,ch");
  EXPECT_EQ(std::vector<std::string>(texts.begin() + pushad + 2, texts.begin() + pushad + 12),
            (std::vector<std::string>{"push byte +0x0", "push byte +0x0", "push dx", "push ax", "push es",
                                      "push bx", "push di", "push si", "push bp", "push cx"}));
  EXPECT_EQ(texts[pushad + 12].rfind("call 0x", 0), 0u);
  EXPECT_EQ(texts[pushad + 13], "add sp,byte +0x14");
  // After popad the 60 bytes below the stack top (registers, arguments, frames)
  // are overwritten, CX kept meanwhile in the word below the stack top.
  const size_t popad = find("popad");
  ASSERT_LT(popad + 6, texts.size());
  EXPECT_EQ(std::vector<std::string>(texts.begin() + popad + 1, texts.begin() + popad + 4),
            (std::vector<std::string>{"push cx", "mov cx,0x1d", "push byte +0x0"}));
  EXPECT_EQ(texts[popad + 4].rfind("loop 0x", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(texts.begin() + popad + 5, texts.end() - 1),
            (std::vector<std::string>{
                "mov cx,[" + hex(m.stack_top - 2) + "]", "mov word [" + hex(m.stack_top - 2) + "],0x0",
                "lss sp,[" + hex(m.stack_top) + "]", "popf", "pop es", "pop ds", "pop edi"}))
      << "then ret";
  EXPECT_EQ(texts.back(), "ret");
}

INSTANTIATE_TEST_SUITE_P(Modules, BootModuleTest, ::testing::ValuesIn(modules),
                         [](const auto& p) { return "alg_" + std::to_string(p.param.alg_id); });

TEST(BootModules, UnknownIdHasNoImage) {
  for (uint32_t id : {2u, 16u, 19u, 0xFFFFFFFFu}) {
    EXPECT_TRUE(qel::disk::boot_module_image(id).empty()) << id;
  }
}

}  // namespace
