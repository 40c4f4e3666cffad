// The object model as seen from a caller that loaded the library at run time.
#include <cstring>

#include <gtest/gtest.h>

#include "library.h"

namespace {

// The root starts with three references, so one more add_ref answers 4, and the release right
// after it takes the probe back. shutdown comes before the last release because the sub-factories
// hold references to the root too.
TEST(Abi, ExportBuildsATreeWithRootCountThree) {
  auto entry = qel_abi::entry_point();
  ASSERT_NE(entry, nullptr);
  QELi_factory* root = entry();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->add_ref(), 4);
  root->release();
  root->shutdown();
  root->release();
}

TEST(Abi, BuffersWorkThroughTheInterface) {
  qel_abi::Tree tree;
  auto buffer = tree.get<QELi_buffer>(qel::names::buffer);
  ASSERT_TRUE(buffer);
  buffer->append_string("abc");
  buffer->append_wstring(u"d");
  // Three narrow bytes plus one two-byte UTF-16 unit make 5, so neither append stores a
  // terminator. The d is kept low byte first, as 'd', 0.
  ASSERT_EQ(buffer->size(), 5u);
  EXPECT_EQ(std::memcmp(buffer->data(), "abcd\0", 5), 0);
  // The literal's own terminator supplies the fifth byte, so the length of 5 stays inside it.
  EXPECT_EQ(buffer->compare(reinterpret_cast<const uint8_t*>("abcd"), 5), 0);
  // The caller's own dynamic_cast sees the library's type information.
  QELi_instance* as_instance = buffer.get();
  EXPECT_EQ(dynamic_cast<QELi_buffer*>(as_instance), buffer.get());
}

// A trailing space or a missing "class " prefix makes a name unknown, and an unknown name gives an
// empty reference rather than an exception.
TEST(Abi, NamesIgnoreCaseButNothingElse) {
  qel_abi::Tree tree;
  EXPECT_TRUE(tree.get<QELi_buffer>("CLASS qeli_BUFFER"));
  EXPECT_FALSE(tree.get<QELi_buffer>("class QELi_buffer "));
  EXPECT_FALSE(tree.get<QELi_buffer>("QELi_buffer"));
}

TEST(Abi, ExceptionsAreCaughtByClass) {
  if (!qel_abi::catches_library_exceptions) {
    GTEST_SKIP() << "a MinGW-built program cannot catch the DLL's MSVC C++ exceptions";
  }
  qel_abi::Tree tree;
  auto buffer = tree.get<QELi_buffer>(qel::names::buffer);
  ASSERT_TRUE(buffer);
  try {
    buffer->at(0);
    FAIL() << "no exception";
  } catch (const QEL_invalid_parameter_exception& e) {
    EXPECT_EQ(e.code(), qel::error_invalid_parameter);
    EXPECT_STREQ(e.what(), "[0xCC000003] invalid index into buffer");
  }
  try {
    buffer->assign(nullptr, 1);
    FAIL() << "no exception";
  } catch (const QEL_exception& e) {  // and by the base class
    EXPECT_EQ(e.code(), qel::error_invalid_parameter);
  }
  buffer->append_string("12345");
  EXPECT_THROW(buffer->compare(nullptr, 5), std::exception);
}

TEST(Abi, AfterShutdownTheRootServesOnlyItsOwnNames) {
  auto entry = qel_abi::entry_point();
  ASSERT_NE(entry, nullptr);
  QELi_factory* root = entry();
  ASSERT_NE(root, nullptr);
  auto buffer_before = qel::create<QELi_buffer>(root, qel::names::buffer);  // buffers hold no factory
  // The extra reference keeps the root alive past shutdown, so two releases are needed below.
  root->add_ref();                                                          // as a service object would
  root->shutdown();
  EXPECT_FALSE(qel::create<QELi_fips_mode>(root, qel::names::fips_mode));
  EXPECT_FALSE(qel::create<QELi_crypto_info>(root, qel::names::crypto_info));
  EXPECT_TRUE(qel::create<QELi_buffer>(root, qel::names::buffer));
  root->release();
  root->release();  // the last reference: the tree is gone
  buffer_before->append_string("still usable");
  // The text has 12 characters, and again no terminator is counted.
  EXPECT_EQ(buffer_before->size(), 12u);
}

TEST(Abi, FipsModeAndInfo) {
  qel_abi::Tree tree;
  auto fips = tree.get<QELi_fips_mode>(qel::names::fips_mode);
  ASSERT_TRUE(fips);
  EXPECT_EQ(fips->is_fips_mode(), 0u);
  auto info = tree.get<QELi_crypto_info>(qel::names::crypto_info);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get_info(), 0u);
}

}  // namespace
