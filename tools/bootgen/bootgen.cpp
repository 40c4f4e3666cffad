// bootgen: builds the pre-boot module images of the disk algorithms.
//
//   bootgen layout <algorithm> <out.inc>
//       writes the nasm definitions of the algorithm's layout, for dlm_module.asm
//   bootgen images <out.cpp> <aes_256_cbc.bin> <rc5_12.bin> <rc5_18.bin> <zvaes_256_cbc.bin>
//       lays out the four images around their assembled code segments and writes
//       them as constant arrays
//
// Image layout (DOS "MZ" executable): the MZ header with its relocation table; the
// load image, whose segment 0 is the code segment (module header, entry stub at
// 0x7E, dispatcher, handler table) and whose data segment starts at paragraph
// data_segment. The data segment holds the algorithm's disk_alg_info record at its
// fixed offset, then the sector-cipher constants (tail_seed, and sector_iv_mask for
// RC5) from disk/constants.h, then (AES-256-CBC) the data-segment handler table,
// the module stack below stack_top, and the caller's SS:SP at stack_top.
//
// Relocated words, in the order of the relocation table:
//   (0x08, 0) data_segment, (0x0A, 0) code_segment, (0x32, 0) entry_segment of the
//   module header; the two data-segment immediates of the entry stub; the segment
//   word of every far pointer in the code-segment handler table; the segment word
//   of every far pointer in the data-segment handler table (entries with segment
//   data_segment).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "disk/alg_info.h"
#include "disk/boot_modules_data.h"
#include "disk/constants.h"

namespace {

using qel::disk::boot_images::aes_256_cbc_size;
using qel::disk::boot_images::rc5_12_size;
using qel::disk::boot_images::rc5_18_size;
using qel::disk::boot_images::zvaes_256_cbc_size;

enum class constants { none, tail_seed_16, rc5 };

struct module_layout {
  const char* name;  // also the array's name
  uint32_t alg_id;
  uint32_t size;
  uint16_t header_paragraphs;
  uint16_t relocations;
  uint16_t extra_paragraphs;
  uint16_t data_segment;
  uint16_t info_offset;
  uint16_t stack_top;
  uint16_t data_slots;  // far pointers in the data-segment handler table
  constants carried;

  static constexpr uint16_t fixed_relocations = 5;  // three header words, two stub sites
  uint16_t code_slots() const { return uint16_t(relocations - fixed_relocations - data_slots); }
  uint32_t constants_offset() const { return align16(info_offset + uint32_t(sizeof(disk_alg_info))); }
  uint32_t constants_size() const {
    return carried == constants::tail_seed_16 ? 16 : carried == constants::rc5 ? 12 : 0;
  }
  uint32_t data_table_offset() const { return align16(constants_offset() + constants_size()); }
  // The module stack may grow down to here.
  uint32_t stack_floor() const { return align16(data_table_offset() + 4u * data_slots); }
  // Bytes of data segment a loaded module has: the image's part and the extra
  // paragraphs.
  uint32_t data_limit() const { return load_bytes() - data_segment * 16u + extra_paragraphs * 16u; }
  uint32_t header_bytes() const { return header_paragraphs * 16u; }
  uint32_t load_bytes() const { return size - header_bytes(); }
  static uint32_t align16(uint32_t v) { return (v + 15) & ~15u; }
};

const module_layout layouts[] = {
    {"aes_256_cbc", DISK_ALG_AES_256_CBC, aes_256_cbc_size, 30, 109, 71, 949, 0x11E, 0x674, 40,
     constants::none},
    {"rc5_12", DISK_ALG_RC5_12, rc5_12_size, 6, 13, 16, 105, 0x008, 0x564, 0, constants::rc5},
    {"rc5_18", DISK_ALG_RC5_18, rc5_18_size, 6, 14, 16, 123, 0x00A, 0x566, 0, constants::rc5},
    {"zvaes_256_cbc", DISK_ALG_ZVAES_256_CBC, zvaes_256_cbc_size, 13, 44, 73, 774, 0x01C, 0x570, 0,
     constants::tail_seed_16},
};

// Room the entry stub and the dispatcher need below the stack top.
constexpr uint32_t min_stack_bytes = 128;

[[noreturn]] void fail(const std::string& what) {
  std::cerr << "bootgen: " << what << "\n";
  std::exit(1);
}

const module_layout& layout_of(const std::string& name) {
  for (const auto& l : layouts) {
    if (name == l.name) {
      return l;
    }
  }
  fail("unknown algorithm " + name);
}

void check_layout(const module_layout& l) {
  const uint32_t data_bytes = l.load_bytes() - l.data_segment * 16u;
  if (0x20u + 4u * l.relocations > l.header_bytes()) {
    fail(std::string(l.name) + ": relocation table does not fit the header");
  }
  if (l.stack_floor() + min_stack_bytes > l.stack_top) {
    fail(std::string(l.name) + ": data segment contents reach into the stack");
  }
  if (l.stack_top + 4u > data_bytes + l.extra_paragraphs * 16u) {
    fail(std::string(l.name) + ": stack top beyond the data segment");
  }
  if (l.relocations < module_layout::fixed_relocations + l.data_slots) {
    fail(std::string(l.name) + ": too few relocations");
  }
}

void write_file(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
      fail("cannot write " + temp);
    }
  }
  // std::filesystem::rename replaces an existing file on Windows too (std::rename
  // refuses there), so a rebuild of the cross build can renew its outputs.
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    fail("cannot rename " + temp + ": " + ec.message());
  }
}

// FIPS 197 arithmetic in GF(2^8) for the AES modules' round tables.
uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  for (; b != 0; b >>= 1) {
    if (b & 1) {
      p ^= a;
    }
    a = uint8_t(a << 1 ^ (a & 0x80 ? 0x1B : 0));
  }
  return p;
}

// The S-box (FIPS 197, 5.1.1): the multiplicative inverse, then the affine map.
uint8_t sub_byte(uint8_t x) {
  uint8_t inverse = 0;
  for (int y = 1; y < 256 && x != 0; ++y) {
    if (gf_mul(x, uint8_t(y)) == 1) {
      inverse = uint8_t(y);
      break;
    }
  }
  uint8_t s = 0x63;
  for (int i = 0; i < 5; ++i) {
    s ^= uint8_t(inverse << i | inverse >> (8 - i));
  }
  return s;
}

// The round tables of the AES modules, one per direction: T[x] holds the column
// that byte x of row 0 contributes after SubBytes and MixColumns (encryption),
// InvSubBytes and InvMixColumns (decryption), row 0 in the low byte; rows 1 to 3
// take it rotated left by 8, 16 and 24 bits.
std::string aes_round_tables() {
  uint8_t sbox[256], inverse[256];
  for (int x = 0; x < 256; ++x) {
    sbox[x] = sub_byte(uint8_t(x));
    inverse[sbox[x]] = uint8_t(x);
  }
  if (sbox[0] != 0x63 || sbox[1] != 0x7C || sbox[0x53] != 0xED) {
    fail("S-box computed wrongly");
  }
  const auto column = [](uint8_t v, const uint8_t(&m)[4]) {
    return uint32_t(gf_mul(v, m[0])) | uint32_t(gf_mul(v, m[1])) << 8 | uint32_t(gf_mul(v, m[2])) << 16 |
           uint32_t(gf_mul(v, m[3])) << 24;
  };
  const uint8_t mix[4] = {2, 1, 1, 3}, inv_mix[4] = {14, 9, 13, 11};
  std::ostringstream s;
  s << "%macro aes_round_tables 0\n        align 4\n";
  for (int t = 0; t < 2; ++t) {
    s << (t == 0 ? "te0:\n" : "td0:\n");
    for (int x = 0; x < 256; ++x) {
      char word[16];
      std::snprintf(word, sizeof word, "0x%08x", t == 0 ? column(sbox[x], mix) : column(inverse[x], inv_mix));
      s << (x % 8 == 0 ? "        dd " : ", ") << word << (x % 8 == 7 ? "\n" : "");
    }
  }
  s << "%endmacro\n";
  return s.str();
}

int layout_command(const std::string& name, const std::string& out) {
  const module_layout& l = layout_of(name);
  check_layout(l);
  std::ostringstream s;
  s << "; Generated by bootgen for " << l.name << "; do not edit.\n"
    << "%define DATA_SEG " << l.data_segment << "\n"
    << "%define STACK_TOP " << l.stack_top << "\n"
    << "%define CODE_SLOTS " << l.code_slots() << "\n"
    << "%define DATA_SLOTS " << l.data_slots << "\n"
    << "%define DATA_TABLE " << l.data_table_offset() << "\n"
    << "%define STACK_FLOOR " << l.stack_floor() << "\n"
    << "%define DATA_LIMIT " << l.data_limit() << "\n"
    << "%define ALG_ID " << l.alg_id << "\n"
    << "%define INFO_OFFSET " << l.info_offset << "\n"
    << "%define SEED_OFFSET " << l.constants_offset() << "\n";
  if (l.alg_id == DISK_ALG_AES_256_CBC || l.alg_id == DISK_ALG_ZVAES_256_CBC) {
    s << aes_round_tables();
  }
  write_file(out, s.str());
  return 0;
}

void put16(std::vector<uint8_t>& v, uint32_t at, uint32_t value) {
  v[at] = uint8_t(value);
  v[at + 1] = uint8_t(value >> 8);
}

uint16_t get16(const std::vector<uint8_t>& v, size_t at) { return uint16_t(v[at] | v[at + 1] << 8); }

// The assembled code segment and the build facts that dlm_module.asm appends.
struct code_segment {
  std::vector<uint8_t> bytes;
  uint16_t stub_sites[2];
  uint16_t handler_table;
  uint16_t not_implemented;
};

code_segment read_code(const module_layout& l, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.eof() && !in) {
    fail("cannot read " + path);
  }
  constexpr size_t facts = 12;
  if (raw.size() < facts || get16(raw, raw.size() - 2) != 0x4D44) {
    fail(path + ": no build facts at its end");
  }
  const size_t f = raw.size() - facts;
  code_segment c;
  if (get16(raw, f) != f) {
    fail(path + ": code length does not match its build facts");
  }
  c.stub_sites[0] = get16(raw, f + 2);
  c.stub_sites[1] = get16(raw, f + 4);
  c.handler_table = get16(raw, f + 6);
  c.not_implemented = get16(raw, f + 8);
  raw.resize(f);
  c.bytes = std::move(raw);
  // Code may continue in the data segment after its record, constants and table
  // (the RC5 modules' does); the bytes there that bootgen fills must be zero.
  const uint32_t data = l.data_segment * 16u;
  if (c.bytes.size() > data + l.stack_top - min_stack_bytes) {
    fail(path + ": code reaches into the module stack");
  }
  for (uint32_t at = data; at < c.bytes.size() && at < data + l.stack_floor(); ++at) {
    if (c.bytes[at] != 0) {
      fail(path + ": code overlaps the data segment's record, constants or table");
    }
  }
  for (uint16_t site : c.stub_sites) {
    if (get16(c.bytes, site) != l.data_segment) {
      fail(path + ": a stub site does not hold the data segment");
    }
  }
  return c;
}

std::vector<uint8_t> build_image(const module_layout& l, const code_segment& code) {
  std::vector<uint8_t> image(l.size, 0);
  const uint32_t pages = (l.size + 511) / 512;
  const uint32_t last_page = l.size % 512;

  // MZ header; initial CS:IP 0:0 names the module header, the loader finds the
  // entry through it.
  image[0] = 'M';
  image[1] = 'Z';
  put16(image, 0x02, last_page);
  put16(image, 0x04, pages);
  put16(image, 0x06, l.relocations);
  put16(image, 0x08, l.header_paragraphs);
  put16(image, 0x0A, l.extra_paragraphs);
  put16(image, 0x0C, 0xFFFF);
  put16(image, 0x18, 0x20);

  const uint32_t load = l.header_bytes();
  const uint32_t data = load + l.data_segment * 16u;
  std::copy(code.bytes.begin(), code.bytes.end(), image.begin() + load);

  const auto* info = reinterpret_cast<const uint8_t*>(qel::disk::alg_info_of(l.alg_id));
  std::copy(info, info + sizeof(disk_alg_info), image.begin() + data + l.info_offset);
  uint32_t at = data + l.constants_offset();
  if (l.carried != constants::none) {
    const uint32_t seed_bytes = l.carried == constants::rc5 ? 8 : 16;
    std::copy(qel::disk::tail_seed, qel::disk::tail_seed + seed_bytes, image.begin() + at);
    if (l.carried == constants::rc5) {
      put16(image, at + 8, qel::disk::sector_iv_mask & 0xFFFF);
      put16(image, at + 10, qel::disk::sector_iv_mask >> 16);
    }
  }
  for (uint32_t i = 0; i < l.data_slots; ++i) {
    put16(image, data + l.data_table_offset() + 4 * i, code.not_implemented);
  }

  std::vector<std::pair<uint16_t, uint16_t>> relocations = {
      {0x08, 0}, {0x0A, 0}, {0x32, 0}, {code.stub_sites[0], 0}, {code.stub_sites[1], 0}};
  for (uint32_t i = 0; i < l.code_slots(); ++i) {
    relocations.emplace_back(uint16_t(code.handler_table + 4 * i + 2), 0);
  }
  for (uint32_t i = 0; i < l.data_slots; ++i) {
    relocations.emplace_back(uint16_t(l.data_table_offset() + 4 * i + 2), l.data_segment);
  }
  if (relocations.size() != l.relocations) {
    fail(std::string(l.name) + ": wrong number of relocations");
  }
  uint32_t entry = 0x20;
  for (const auto& [offset, segment] : relocations) {
    if (segment * 16u + offset + 2 > l.load_bytes()) {
      fail(std::string(l.name) + ": relocation outside the load image");
    }
    put16(image, entry, offset);
    put16(image, entry + 2, segment);
    entry += 4;
  }
  return image;
}

int images_command(const std::string& out, char** bins) {
  std::ostringstream s;
  s << "// Generated by bootgen from tools/bootgen/dlm_module.asm; do not edit.\n"
    << "#include \"disk/boot_modules_data.h\"\n\n"
    << "namespace qel::disk::boot_images {\n";
  for (size_t n = 0; n < std::size(layouts); ++n) {
    const module_layout& l = layouts[n];
    check_layout(l);
    const std::vector<uint8_t> image = build_image(l, read_code(l, bins[n]));
    s << "\nalignas(16) const uint8_t " << l.name << "[" << l.size << "] = {";
    char hex[16];
    for (size_t i = 0; i < image.size(); ++i) {
      std::snprintf(hex, sizeof hex, "%s0x%02x,", i % 16 == 0 ? "\n    " : " ", image[i]);
      s << hex;
    }
    s << "\n};\n";
  }
  s << "\n}  // namespace qel::disk::boot_images\n";
  write_file(out, s.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "layout") == 0) {
    return layout_command(argv[2], argv[3]);
  }
  if (argc == 3 + int(std::size(layouts)) && std::strcmp(argv[1], "images") == 0) {
    return images_command(argv[2], argv + 3);
  }
  std::cerr
      << "usage: bootgen layout <algorithm> <out.inc>\n"
         "       bootgen images <out.cpp> <aes_256_cbc.bin> <rc5_12.bin> <rc5_18.bin> <zvaes_256_cbc.bin>\n";
  return 2;
}
