/*
 * Turns an algorithm name in 16-bit units into a numeric id. The lookup narrows the name into a
 * stack buffer sized at compile time from the longest table entry, then searches a hash index
 * built from the same table on first use. The index is only read after that, so lookups share it
 * without a lock. A new algorithm needs just a table entry, since both the buffer size and the
 * index follow from the table.
 */
#include "algorithms/algorithm_table.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qel {
namespace {

// The toolkit's algorithm-name table, in its order. Its password-based-encryption
// names contain "-", which the lookup has turned into "_" before comparing, so they
// can never be found and are not listed.
constexpr algorithm_name table[] = {
    {"NULL", 0},
    {"RANDOM", 4096},
    {"RANDOM_R_RAND", 4135},
    {"RANDOM_FIPS186", 4134},
    {"RANDOM_FIPS186_MODQ", 4109},
    {"RANDOM_ENTROPY", 4107},
    {"RANDOM_SYS", 4104},
    {"RANDOM_GLOBAL", 4108},
    {"RANDOM_OTP", 4113},
    {"DIGEST_NULL", 0},
    {"SHA1", 64},
    {"SHA224", 165},
    {"SHA256", 162},
    {"SHA384", 163},
    {"SHA512", 164},
    {"MD2", 3},
    {"MD5", 4},
    {"HMAC_MD5", 4097},
    {"HMAC_SHA1", 4098},
    {"HMAC_SHA224", 4130},
    {"HMAC_SHA256", 4131},
    {"HMAC_SHA384", 4132},
    {"HMAC_SHA512", 4133},
    {"DES_CBC", 31},
    {"DES_EDE", 32},
    {"DES_ECB", 29},
    {"DES_CFB64", 30},
    {"DES_EDE3", 33},
    {"DES_EDE_CBC", 43},
    {"DES_EDE3_CBC", 44},
    {"DES_EDE_CFB64", 60},
    {"DES_EDE3_CFB64", 61},
    {"DES_EDE_OFB64", 62},
    {"DES_EDE3_OFB64", 63},
    {"DES_40_CBC", 156},
    {"DES_40_CFB", 157},
    {"DES_OFB", 45},
    {"RC2_CBC", 37},
    {"RC2_ECB", 38},
    {"RC2_CFB", 39},
    {"RC2_OFB", 40},
    {"RC2_40_CBC", 98},
    {"RC4", 5},
    {"RC4_40", 97},
    {"RC5_CBC_NO_PAD", 118},
    {"RC5_CBC", 120},
    {"RC5_ECB", 121},
    {"RC5_CFB", 122},
    {"RC5_OFB", 123},
    {"RC5_CTS", 4153},
    {"RC6_CBC", 159},
    {"RC6_ECB", 158},
    {"RC6_CFB", 161},
    {"RC6_OFB", 160},
    {"AES_128_CBC", 142},
    {"AES_128_ECB", 141},
    {"AES_128_CFB", 144},
    {"AES_128_OFB", 143},
    {"AES_128_CTR", 198},
    {"AES_128_CCM", 201},
    {"AES_128_GCM", 4147},
    {"AES_128_KW", 230},
    {"AES_128_CTS", 4150},
    {"AES_192_CBC", 146},
    {"AES_192_ECB", 145},
    {"AES_192_CFB", 148},
    {"AES_192_OFB", 147},
    {"AES_192_CTR", 199},
    {"AES_192_CCM", 202},
    {"AES_192_KW", 231},
    {"AES_192_CTS", 4151},
    {"AES_256_CBC", 150},
    {"AES_256_ECB", 149},
    {"AES_256_CFB", 152},
    {"AES_256_OFB", 151},
    {"AES_256_CTR", 200},
    {"AES_256_CCM", 203},
    {"AES_256_GCM", 4149},
    {"AES_256_KW", 232},
    {"AES_256_CTS", 4152},
    {"RSA", 19},
    {"RSA_PKCS1", 6},
    {"RSA_PKCS1_OAEP", 155},
    {"RSA_PKCS1_SSL", 4103},
    {"RSA_X931", 4110},
    {"RSA_PKCS1_RAW", 4105},
    {"DSA", 116},
    {"SHA1_DSA", 113},
    {"SHA1_RSA", 65},
    {"SHA1_RSA_RAW", 4106},
    {"SHA224_RSA", 133},
    {"SHA256_RSA", 130},
    {"SHA384_RSA", 131},
    {"SHA512_RSA", 132},
    {"SHA1_RSA_X931", 4111},
    {"SHA256_RSA_X931", 4124},
    {"SHA384_RSA_X931", 4125},
    {"SHA512_RSA_X931", 4126},
    {"MD2_RSA", 7},
    {"MD5_RSA", 8},
    {"SIGNATURE_TYPE_NONE", 0},
    {"SIGNATURE_TYPE_DER", 1},
    {"KE_DH", 28},
    {"RSA_KEY_GENERATION", 4099},
    {"RSA_KEY_GENERATION_X931", 4114},
    {"RSA_KEY_GENERATION_FIPS186_3", 4155},
    {"RSA_KEY_GENERATION_VENDOR", 4112},
    {"DSA_KEY_GENERATION", 4100},
    {"DSA_PARAMETER_GENERATION", 4101},
    {"DSA_FIPS186_2_PARAMETER_GENERATION", 4101},
    {"DSA_FIPS186_3_PARAMETER_GENERATION", 4161},
    {"DH_PARAMETER_GENERATION", 4102},
    {"DH_KEY_GENERATION", 4154},
    {"EC_PARAMETER_GENERATION", 4116},
    {"EC_KEY_GENERATION", 4117},
    {"ECDSA", 4118},
    {"SHA1_ECDSA", 179},
    {"SHA224_ECDSA", 233},
    {"SHA256_ECDSA", 234},
    {"SHA384_ECDSA", 235},
    {"SHA512_ECDSA", 236},
    {"ECAES", 4119},
    {"KE_ECDH", 4120},
    {"KE_ECDHC", 4180},
    {"RANDOM_EC", 4121},
    {"RANDOM_EC_MODQ", 4145},
    {"RANDOM_MD5", 4122},
    {"ECIES_AES_128_HMAC_SHA256", 4167},
    {"ECIES_AES_192_HMAC_SHA384", 4168},
    {"ECIES_AES_256_HMAC_SHA512", 4169},
    {"ECIES_3DES_EDE_HMAC_SHA224", 4170},
    {"ECIES_XOR_HMAC_SHA1", 4171},
    {"RANDOM_HMAC_SHA1", 4156},
    {"RANDOM_HMAC_SHA224", 4157},
    {"RANDOM_HMAC_SHA256", 4158},
    {"RANDOM_HMAC_SHA384", 4159},
    {"RANDOM_HMAC_SHA512", 4160},
    {"RSA_OAEP", 4127},
    {"RSA_PSS", 4128},
    {"SHA256_RSA_PSS", 4129},
    {"RSA_PSS_SHA1", 4172},
    {"SHA1_RSA_PSS", 4173},
    {"RSA_PSS_SHA384", 4174},
    {"SHA384_RSA_PSS", 4175},
    {"RSA_PSS_SHA512", 4176},
    {"SHA512_RSA_PSS", 4177},
    {"RSA_PSS_SHA224", 4178},
    {"SHA224_RSA_PSS", 4179},
    {"RANDOM_HASH_DF", 4136},
    {"PBKDF1_MD2", 4137},
    {"PBKDF1_MD5", 4138},
    {"PBKDF1_SHA1", 4139},
    {"PBKDF2_HMAC_SHA1", 4140},
    {"PBKDF2_HMAC_SHA224", 4141},
    {"PBKDF2_HMAC_SHA256", 4142},
    {"PBKDF2_HMAC_SHA384", 4143},
    {"PBKDF2_HMAC_SHA512", 4144},
    {"PBES2", 227},
    {"FIPS140_INTEGRITY", 4146},
    {"KDF_X963_SHA1", 4162},
    {"KDF_X963_SHA256", 4163},
    {"KDF_X963_SHA384", 4164},
    {"KDF_X963_SHA512", 4165},
    {"KDF_X963_SHA224", 4166},
    {"UNKNOWN", -1},
};

// One code unit as one byte of the current locale's single-byte form (wctob: the
// unit's multibyte form in the initial shift state when that is exactly one byte);
// anything else is a blank. Units outside ASCII become blanks in every locale, so
// that no non-ASCII name can ever match an entry of the (ASCII) table.
char narrow(char16_t unit) {
  // Surrogate halves end here too, so a character outside the 16-bit range becomes two blanks. No
  // table name contains a blank, so a single one makes the lookup fail.
  if (unit >= 0x80) {
    return ' ';
  }
  // The result stays an int until it has been compared with EOF; as a char, EOF could not be told
  // from a real byte.
  const int byte = std::wctob(static_cast<wint_t>(unit));
  return byte == EOF ? ' ' : static_cast<char>(byte);
}

// The table's names with their ids, first occurrence kept, for one look-up per call.
const std::unordered_map<std::string_view, int32_t>& index() {
  // Built once, by the first caller, while concurrent callers wait. The keys are views of string
  // literals, which live as long as the program, so they never dangle.
  static const std::unordered_map<std::string_view, int32_t> by_name = [] {
    std::unordered_map<std::string_view, int32_t> m;
    for (const algorithm_name& entry : table) {
      // emplace leaves an existing key alone, which is what makes the first of two equal names
      // win; assignment through operator[] would keep the last.
      m.emplace(entry.name, entry.id);
    }
    return m;
  }();
  return by_name;
}

// Evaluated at compile time because it is an array bound below. It is 34 now, from
// DSA_FIPS186_2_PARAMETER_GENERATION.
constexpr std::size_t longest_name = [] {
  std::size_t longest = 0;
  for (const algorithm_name& entry : table) {
    longest = std::max(longest, std::char_traits<char>::length(entry.name));
  }
  return longest;
}();

}  // namespace

// The span views the static table itself, so it stays valid for the whole program.
std::span<const algorithm_name> algorithm_names() noexcept { return table; }

// For example, u"AES-256-CBC" is narrowed to "AES_256_CBC" and gives 150, while u"aes-256-cbc"
// gives nullopt. The first call builds the index and may throw when memory runs out; a later call
// then tries again.
std::optional<int32_t> lookup_algorithm(const char16_t* name) {
  if (name == nullptr) {
    return std::nullopt;
  }
  // Left uninitialised and never zero-terminated: only the first n bytes are read, through a view
  // with an explicit length.
  char narrowed[longest_name];
  std::size_t n = 0;
  for (const char16_t* p = name; *p != 0; ++p, ++n) {
    // Tested before the write, so the index stays in range. A name of 34 units fills the buffer
    // and ends the loop at its terminator; a 35th unit returns here, which also bounds how far a
    // long input is read.
    if (n == longest_name) {
      return std::nullopt;  // longer than every name of the table
    }
    narrowed[n] = narrow(*p == u'-' ? u'_' : *p);
  }
  const auto& by_name = index();
  const auto found = by_name.find(std::string_view(narrowed, n));
  // The UNKNOWN entry is in the index, so its -1 is filtered out here. An id of 0 is a valid
  // result (NULL, DIGEST_NULL), so callers must test the optional and not the number.
  if (found == by_name.end() || found->second == -1) {
    return std::nullopt;
  }
  return found->second;
}

}  // namespace qel
