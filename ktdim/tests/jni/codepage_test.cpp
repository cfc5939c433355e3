// The code-page routines the module gives libvantix in the server, over the
// server's conversions; and libvantix's string classes over them.
#include <cstring>

#include <gtest/gtest.h>

#include "ktdim/ktdim.h"
#include "testsupport/u16.h"
#include "vantix/tstring.h"

namespace {

using testsupport::u16;
using testsupport::u16string;
using testsupport::utf8;

TEST(CodePage, WcsncpyFillsWithZerosAndPointsPastTheCount) {
  const u16string src = u16("ab");
  unsigned short dst[8];
  for (unsigned short& u : dst) u = 0x7777;
  EXPECT_EQ(px_wcsncpy(dst, src.c_str(), 5), dst + 5);
  const unsigned short want[8] = {'a', 'b', 0, 0, 0, 0x7777, 0x7777, 0x7777};
  EXPECT_EQ(std::memcmp(dst, want, sizeof want), 0);

  // A source as long as the count is not terminated; a count of 0 (or
  // less) writes nothing.
  const u16string five = u16("abcde");
  unsigned short cut[6] = {0, 0, 0, 0, 0, 0x7777};
  EXPECT_EQ(px_wcsncpy(cut, five.c_str(), 5), cut + 5);
  EXPECT_EQ(cut[4], 'e');
  EXPECT_EQ(cut[5], 0x7777);
  EXPECT_EQ(px_wcsncpy(cut, five.c_str(), 0), cut);
  EXPECT_EQ(px_wcsncpy(cut, five.c_str(), -3), cut);
  EXPECT_EQ(cut[0], 'a');
}

TEST(CodePage, WcstombsFitsTheLimitOrFails) {
  struct Case {
    const char* what;
    u16string in;
    int n;
    int rc;
    const char* out;
  };
  u16string lone = u16("a");
  lone += 0xD800;
  const Case cases[] = {
      {"fits exactly", u16("Hello"), 5, 5, "Hello"},
      {"room to spare", u16("Hi"), 10, 2, "Hi"},
      {"too long", u16("Hello"), 3, -1, ""},
      {"empty", u16(""), 0, 0, ""},
      {"lone surrogate becomes ?", lone, 5, 2, "a?"},
  };
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(px_wcstombs(buf, c.in.c_str(), c.n), c.rc) << c.what;
    if (c.rc >= 0) {
      EXPECT_STREQ(buf, c.out) << c.what;
    }
    for (int i = c.n + 1; i < 16; ++i) EXPECT_EQ(buf[i], 'x') << c.what << " byte " << i;
  }
  char buf[4];
  EXPECT_EQ(px_wcstombs(buf, nullptr, 3), -1);
}

TEST(CodePage, MbstowcsFitsTheLimitOrFails) {
  struct Case {
    const char* what;
    const char* in;
    int n;
    int rc;
  };
  const Case cases[] = {
      {"fits exactly", "Hello", 5, 5},
      {"room to spare", "Hi", 10, 2},
      {"too long", "Hello", 2, -1},
      {"not local text", "\xff\xfe", 5, -1},
  };
  for (const Case& c : cases) {
    unsigned short buf[16];
    for (unsigned short& u : buf) u = 0x7777;
    EXPECT_EQ(px_mbstowcs(buf, c.in, c.n), c.rc) << c.what;
    if (c.rc >= 0) {
      EXPECT_EQ(utf8(buf), c.in) << c.what;
    }
    for (int i = c.n + 1; i < 16; ++i) EXPECT_EQ(buf[i], 0x7777) << c.what << " unit " << i;
  }
}

TEST(CodePage, LibvantixStringsConvertThroughTheModule) {
  // libvantix asks for as many bytes as the text has characters times the
  // locale's longest character, which in the C locale is the text's length.
  const u16string text = u16("Vantix-Driver");
  tcstring narrow(text.c_str());
  EXPECT_EQ(narrow, "Vantix-Driver");
  tustring wide("Vantix-Driver");
  EXPECT_EQ(utf8(wide.c_str()), "Vantix-Driver");
}

}  // namespace
