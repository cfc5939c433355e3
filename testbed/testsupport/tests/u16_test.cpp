// UTF-8 <-> 16-bit text, including what the tests feed on purpose: text
// beyond the basic plane and malformed bytes.
#include "testsupport/u16.h"

#include <gtest/gtest.h>

namespace testsupport {
namespace {

TEST(U16, ConvertsBothWays) {
  // The last row needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D
  // give 0xD83D and lower ten 0x200 give 0xDE00.
  struct Row {
    const char* utf8;
    u16string units;
  } rows[] = {
      {"", {}},
      {"abc", {'a', 'b', 'c'}},
      {"\xC3\xA9", {0xE9}},
      {"\xE2\x82\xAC", {0x20AC}},
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.utf8);
    EXPECT_EQ(u16(r.utf8), r.units);
    EXPECT_EQ(utf8(r.units), r.utf8);
    EXPECT_EQ(utf8(r.units.c_str()), r.utf8);
  }
  // The cast selects the pointer overload, for which null gives the empty text.
  EXPECT_EQ(utf8(static_cast<const unsigned short*>(nullptr)), "");
}

TEST(U16, MalformedInputBecomesReplacementCharacters) {
  // A bad sequence gives one U+FFFD per byte in these rows: C0 AF, an overlong "/", becomes two
  // and F4 90 80 80 (0x110000) four.
  struct Row {
    std::string utf8;
    u16string units;
  } rows[] = {
      {"\xFF" "a", {0xFFFD, 'a'}},                    // no lead byte
      {"\xC3", {0xFFFD}},                             // cut short
      {"\xC0\xAF", {0xFFFD, 0xFFFD}},                 // overlong
      {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},     // a surrogate
      {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // beyond U+10FFFF
  };
  for (const Row& r : rows) {
    EXPECT_EQ(u16(r.utf8), r.units);
  }
  const u16string lone = {'a', 0xD800, 'b', 0xDC00};
  // The literal is split before "b" because a hex escape would otherwise take that letter as
  // another digit.
  EXPECT_EQ(utf8(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(U16, LiteralsAndEscapedForms) {
  EXPECT_EQ(u16(u"a\u00E9"), (u16string{'a', 0xE9}));
  EXPECT_EQ(escaped(u16(u"a\n\u00E9\t")), "a\\n\\u00E9\\u0009");
  const u16string withZero = {'a', 0, 'b'};
  EXPECT_EQ(escaped(withZero), "a\\u0000b");
  // Only the pointer is passed here, so the text ends at the first zero unit.
  EXPECT_EQ(escaped(withZero.c_str()), "a");
  EXPECT_EQ(escaped(nullptr), "null");
  const U16Text text("z\xC3\xA9");
  const unsigned short* p = text;
  EXPECT_EQ(utf8(p), "z\xC3\xA9");
  // The size counts 16-bit units: three UTF-8 bytes make two.
  EXPECT_EQ(text.size(), 2);
}

}  // namespace
}  // namespace testsupport
