// The server's formatter: its own conversions, printf's, and what it
// writes as it stands.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "dirapi/dirapi.h"
#include "dirserver/dirserver.h"
#include "testsupport/u16.h"

namespace {

// Formats text through the server's DSvsprintf and DSsprintf and compares it with tables of
// expected strings, then checks cutting at small buffers and the records that DDSTrace keeps. fmt
// hands its variable arguments on as a va_list with a 512-byte buffer, so a longer result would
// come back cut. The fixture fixes the server's clock so that %t has a known result, and the trace
// list, which outlives a call, is cleared before and after its test.
std::string fmt(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  DSvsprintf(sizeof buf, buf, format, args);
  va_end(args);
  return buf;
}

class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override { dirserver::setClock(1700000000); }  // 2023-11-14 22:13:20 UTC
  // The clock belongs to the whole server, so it is put back for the tests that follow.
  void TearDown() override { dirserver::useSystemClock(); }
};

TEST_F(FormatTest, ServerConversions) {
  auto name = testsupport::u16("Driver \xC3\xA9t\xC3\xA9");
  // A colour mark takes its numbers from the format and uses up no argument: in "%12CVantix <%U>"
  // the name is the first argument and goes to %U. A mark without digits, or with half of them as
  // in "%1.C", is written as it stands.
  struct Case {
    std::string got, want;
  } cases[] = {
      {fmt("<%U>", name.c_str()), "<Driver \xC3\xA9t\xC3\xA9>"},
      {fmt("%U", static_cast<const unicode*>(nullptr)), "(null)"},
      {fmt("Err: %E", -601), "Err: -601"},
      {fmt("%12CVantix <%U>", name.c_str()), "Vantix <Driver \xC3\xA9t\xC3\xA9>"},
      {fmt("a%3.4Cb%10Cc", 0), "abc"},
      {fmt("[%1.1t]: x", 0), "[2023-11-14 22:13:20]: x"},
      {fmt("%CNo digits", 0), "%CNo digits"},
      {fmt("%.C and %1.C", 0), "%.C and %1.C"},
      {fmt("%k %y %n", 1), "%k %y %n"},  // unknown, and %n never writes through an argument
      {fmt("%ls and %lE", 1), "%ls and %lE"},
      {fmt("100%% %", 0), "100% %"},
      {fmt("%td", static_cast<ptrdiff_t>(-7)), "-7"},  // t as a length when a conversion follows
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(FormatTest, PrintfConversions) {
  // In "%hhd" only the low byte of 300 counts: 300 - 256 = 44. Each * takes an int before its
  // value, so 4 is the width of 7, and 2 cuts "abcdef" to "ab".
  struct Case {
    std::string got, want;
  } cases[] = {
      {fmt("%d %i %u", -3, 4, 5u), "-3 4 5"},
      {fmt("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
      {fmt("%x %X %#o", 255u, 255u, 8u), "ff FF 010"},
      {fmt("%ld %lld %lu", -1L, -2LL, 3UL), "-1 -2 3"},
      {fmt("%zu %hhd", static_cast<size_t>(9), 300), "9 44"},
      {fmt("%*d|%.*s", 4, 7, 2, "abcdef"), "   7|ab"},
      {fmt("%s %c", "text", 'z'), "text z"},
      {fmt("%s", static_cast<const char*>(nullptr)), "(null)"},
      {fmt("%.2f %g", 1.005, 0.5), "1.00 0.5"},
      {fmt("0x%x %u", 0xFFFFFFFFu, 0u), "0xffffffff 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(FormatTest, OutputIsCutToTheBufferAndTerminated) {
  char buf[8];
  // The result is the number of characters written without the terminator: a buffer of 8 holds 7.
  // A size of 1 leaves room for the terminator alone, and with size 0 the result is 0 too.
  EXPECT_EQ(DSsprintf(sizeof buf, buf, "%s", "0123456789"), 7);
  EXPECT_STREQ(buf, "0123456");
  EXPECT_EQ(DSsprintf(1, buf, "abc"), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(DSsprintf(0, buf, "abc"), 0);
  std::string big(3000, 'x');
  char line[2046];
  EXPECT_EQ(DSsprintf(sizeof line, line, "%s", big.c_str()), 2045);
}

TEST_F(FormatTest, TraceRecordKeepsCategoryColourAndText) {
  dirserver::clearTraces();
  auto name = testsupport::u16("d1");
  DDSTrace(217, "%12CVantix Driver <%U> failed. Err: %E", name.c_str(), -601);
  DDSTrace(33, "%3.4Cnotice");
  DDSTrace(40, "plain %d", 5);
  DDSTrace(40, "%CNot a mark");
  auto t = dirserver::traces();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].category, 217);
  // The number before C is the colour and the one after the dot the background; -1 stands for a
  // part that was not given. The mark itself does not appear in the text.
  EXPECT_EQ(t[0].colour, 12);
  EXPECT_EQ(t[0].background, -1);
  EXPECT_EQ(t[0].text, "Vantix Driver <d1> failed. Err: -601");
  EXPECT_EQ(t[1].colour, 3);
  EXPECT_EQ(t[1].background, 4);
  EXPECT_EQ(t[1].text, "notice");
  EXPECT_EQ(t[2].colour, -1);
  EXPECT_EQ(t[2].text, "plain 5");
  EXPECT_EQ(t[3].colour, -1);
  EXPECT_EQ(t[3].text, "%CNot a mark");
  dirserver::clearTraces();
}

}  // namespace
