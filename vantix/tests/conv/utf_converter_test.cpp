// UTF-16 <-> UTF-8: the standard forms, surrogates, and malformed input.
#include "vantix/utf_converter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string hex8(const std::string& s) {
  std::string r;
  char buf[4];
  for (unsigned char c : s) {
    snprintf(buf, sizeof buf, "%02X ", c);
    r += buf;
  }
  return r;
}

std::string hex16(const std::u16string& s) {
  std::string r;
  char buf[8];
  for (char16_t c : s) {
    snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
    r += buf;
  }
  return r;
}

// Converts through an input buffer of exactly the text's size, so that a read
// beyond its terminator is caught by the address sanitizer.
std::string to8(const std::u16string& s) {
  std::unique_ptr<unicode[]> in(new unicode[s.size() + 1]);
  for (size_t i = 0; i < s.size(); ++i) in[i] = s[i];
  in[s.size()] = 0;
  char* out = UTFConverter_16to8(in.get());
  EXPECT_NE(out, nullptr);
  std::string r = out ? out : "";
  UTFConverter_free(out);
  return r;
}

std::u16string to16(const std::string& s) {
  std::unique_ptr<char[]> in(new char[s.size() + 1]);
  std::memcpy(in.get(), s.data(), s.size());
  in[s.size()] = 0;
  unicode* out = UTFConverter_8to16(in.get());
  EXPECT_NE(out, nullptr);
  std::u16string r;
  for (const unicode* p = out; p && *p; ++p) r.push_back(static_cast<char16_t>(*p));
  UTFConverter_free(out);
  return r;
}

struct Pair {
  std::u16string utf16;
  std::string utf8;
};

// Well-formed text both ways.
const Pair kWellFormed[] = {
    {u"", ""},
    {u"A", "A"},
    {u"\u007F", "\x7F"},
    {u"\u0080", "\xC2\x80"},
    {u"\u00E9", "\xC3\xA9"},
    {u"\u07FF", "\xDF\xBF"},
    {u"\u0800", "\xE0\xA0\x80"},
    {u"A\u20AC", "\x41\xE2\x82\xAC"},
    {u"\uFFFF", "\xEF\xBF\xBF"},
    {u"\U00010000", "\xF0\x90\x80\x80"},
    {u"\U0001F600", "\xF0\x9F\x98\x80"},
    {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {u"x\u00E9\u20AC\U0001F600y", "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y"},
};

TEST(UTFConverterTest, ConvertsWellFormedTextBothWays) {
  for (const Pair& p : kWellFormed) {
    EXPECT_EQ(hex8(to8(p.utf16)), hex8(p.utf8)) << hex16(p.utf16);
    EXPECT_EQ(hex16(to16(p.utf8)), hex16(p.utf16)) << hex8(p.utf8);
  }
}

// Lone surrogates take the three-byte form of their own value and come back
// unchanged.
TEST(UTFConverterTest, LoneSurrogatesRoundTrip) {
  const Pair cases[] = {
      {std::u16string(1, char16_t(0xD800)), "\xED\xA0\x80"},
      {std::u16string(1, char16_t(0xDC00)), "\xED\xB0\x80"},
      {std::u16string{char16_t(0xD800), u'A'}, "\xED\xA0\x80\x41"},           // high, no low
      {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xED\xB8\x80\xED\xA0\xBD"},  // reversed
      {std::u16string{u'a', char16_t(0xDBFF)}, "a\xED\xAF\xBF"},            // high at the end
  };
  for (const Pair& p : cases) {
    EXPECT_EQ(hex8(to8(p.utf16)), hex8(p.utf8)) << hex16(p.utf16);
    EXPECT_EQ(hex16(to16(p.utf8)), hex16(p.utf16)) << hex8(p.utf8);
  }
}

// Malformed UTF-8: never a read past the terminator; a sequence cut by the
// terminator ends the text, other bad bytes become U+FFFD.
TEST(UTFConverterTest, MalformedUtf8IsBoundedAndMarked) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xE2\x82", u""},                // cut short by the terminator
      {"A\xE2", u"A"},
      {"A\xF0\x9F\x98", u"A"},
      {"\xC3", u""},
      {"\xFC\x80", u"\uFFFD\uFFFD"},    // six-byte form: not UTF-8
      {"\x80", u"\uFFFD"},              // stray continuation byte
      {"A\x80" "B", u"A\uFFFDB"},
      {"\xE2\x41\x42", u"\uFFFD\x41\x42"},  // broken by an ASCII byte, which is kept
      {"\xE2\x82\x41", u"\uFFFD\x41"},
      {"\xC3\xC3\xA9", u"\uFFFD\u00E9"},    // broken by a new lead
      {"\xF4\x90\x80\x80", u"\uFFFD"},      // above U+10FFFF
      {"\xF0\x80\x80\x80", u"\uFFFD"},      // four-byte form of a small value
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // five-byte form
      {"\xFE\xFF", u"\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex16(to16(c.utf8)), hex16(c.utf16)) << hex8(c.utf8);
  }
}

TEST(UTFConverterTest, NullInputGivesNull) {
  EXPECT_EQ(UTFConverter_16to8(nullptr), nullptr);
  EXPECT_EQ(UTFConverter_8to16(nullptr), nullptr);
  UTFConverter_free(nullptr);
}

}  // namespace
