// The algorithm-name table and lookup_algorithm.
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "algorithms/algorithm_table.h"

namespace qel {
namespace {

TEST(AlgorithmTable, KeepsTableOrderAndDuplicatesAndEndsWithUnknown) {
  const auto names = algorithm_names();
  // 165 entries counting the closing UNKNOWN, so index 163 is the last entry before it.
  ASSERT_EQ(names.size(), 165u);
  EXPECT_STREQ(names.front().name, "NULL");
  EXPECT_STREQ(names[9].name, "DIGEST_NULL");
  EXPECT_EQ(names[9].id, 0);
  EXPECT_STREQ(names[10].name, "SHA1");
  EXPECT_STREQ(names[163].name, "KDF_X963_SHA224");
  EXPECT_STREQ(names.back().name, "UNKNOWN");
  EXPECT_EQ(names.back().id, -1);
  // Only the names have to differ. Ids may repeat: NULL and DIGEST_NULL both carry id 0.
  for (std::size_t i = 0; i < names.size(); ++i) {  // each name once
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      EXPECT_STRNE(names[i].name, names[j].name);
    }
  }
}

TEST(AlgorithmTable, LookupFindsExactNamesWithDashAsUnderscore) {
  struct row {
    const char16_t* name;
    int32_t id;  // -1: not found
  };
  // A dash is the only character rewritten before the comparison: AES-256_CFB becomes AES_256_CFB
  // and is found, while SHA-256 becomes SHA_256, which the table does not hold. Case, spaces and
  // trailing characters have to match exactly.
  const row rows[] = {
      {u"SHA256", 162},
      {u"SHA1", 64},
      {u"AES_256_CBC", 150},
      {u"AES-256-CBC", 150},
      {u"AES-256_CFB", 152},
      {u"NULL", 0},
      {u"DIGEST_NULL", 0},
      {u"SIGNATURE_TYPE_DER", 1},
      {u"DSA_FIPS186_2_PARAMETER_GENERATION", 4101},
      {u"PBKDF2-HMAC-SHA1", 4140},
      {u"KDF_X963_SHA224", 4166},
      {u"sha256", -1},
      {u"aes_256_cbc", -1},
      {u"SHA-256", -1},  // becomes SHA_256
      {u"AES 256 CBC", -1},
      {u"SHA256 ", -1},
      {u"", -1},
      {u"UNKNOWN", -1},  // in the table with id -1
      {u"PBE-SHA1-3DES", -1},
      {u"\u0153HA1", -1},    // U+0153 must not shrink to its low byte 'S'
      {u"SHA\u00b9", -1},    // superscript one
      {u"\uff33HA1", -1},    // fullwidth S
      {u"SHA1\u0000X", 64},  // the name ends at the first zero unit
  };
  // The answers must not change with the process locale. A locale that is not installed makes
  // setlocale return null and is skipped.
  for (const char* locale : {"C", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) {
      continue;
    }
    for (const row& r : rows) {
      const auto found = lookup_algorithm(r.name);
      std::string narrow;
      // Used for failure messages only. The cast keeps the low byte, so the row with U+0153 prints
      // as SHA1.
      for (const char16_t* p = r.name; *p != 0; ++p) {
        narrow.push_back(static_cast<char>(*p));
      }
      if (r.id == -1) {
        EXPECT_FALSE(found.has_value()) << locale << " " << narrow;
      } else {
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(found.has_value()) << locale << " " << narrow;
        EXPECT_EQ(*found, r.id) << locale << " " << narrow;
      }
    }
  }
  // The locale belongs to the whole process, so it is put back for whatever runs next.
  std::setlocale(LC_ALL, "C");
  EXPECT_FALSE(lookup_algorithm(nullptr).has_value());
}

}  // namespace
}  // namespace qel
