// XMLUtil: the escaping table in each encoding, CDATA splitting, the
// refusal of characters XML cannot carry, escaping across pieces of text,
// and the well-formedness checks.
#include "vantix/xml_util.h"

#include <gtest/gtest.h>

#include <string>

#include "writer_test_util.h"

using namespace wtest;

namespace {

enum class Kind { Text, Attribute, CData };

// Runs one encode function over an encoding stream writer; the bytes.
std::string encode(Kind kind, const ustring* value, const char16_t* enc, bool* ok) {
  ByteArrayOutputStream out;
  {
    EncodingStreamWriter w(&out, W(enc).c_str());
    const unsigned short* v = value != nullptr ? value->c_str() : nullptr;
    switch (kind) {
      case Kind::Text: *ok = XMLUtil::encodeText(&w, v); break;
      case Kind::Attribute: *ok = XMLUtil::encodeAttribute(&w, v); break;
      case Kind::CData: *ok = XMLUtil::encodeAsCData(&w, v); break;
    }
  }
  return bytesOf(out);
}

struct EscapeCase {
  Kind kind;
  const char16_t* input;
  const char16_t* encoding;
  std::string expected;
};

using namespace std::string_literals;

const EscapeCase kEscapes[] = {
    // Element content.
    {Kind::Text, u"a<b&c>d", u"UTF-8", "a&lt;b&amp;c>d"s},
    {Kind::Text, u"x]]>y", u"UTF-8", "x]]&gt;y"s},
    {Kind::Text, u"]]]>", u"UTF-8", "]]]&gt;"s},
    {Kind::Text, u"]>", u"UTF-8", "]>"s},
    {Kind::Text, u"\"quotes' stay\"", u"UTF-8", "\"quotes' stay\""s},
    {Kind::Text, u"tab\tand\nline", u"UTF-8", "tab\tand\nline"s},
    {Kind::Text, u"cr\r", u"UTF-8", "cr&#xD;"s},
    {Kind::Text, u"\u00E9", u"UTF-8", "\xC3\xA9"s},
    {Kind::Text, u"\u00E9", u"US-ASCII", "&#xE9;"s},
    {Kind::Text, u"\u00E9", u"ISO-8859-1", "\xE9"s},
    {Kind::Text, u"\u0100", u"ISO-8859-1", "&#x100;"s},
    {Kind::Text, u"\u20AC", u"UTF-16", "\xFE\xFF\x20\xAC"s},
    {Kind::Text, u"\U0001F600", u"UTF-8", "&#x1F600;"s},
    {Kind::Text, u"\U0001F600", u"US-ASCII", "&#x1F600;"s},
    {Kind::Text, u"\u007F", u"US-ASCII", "\x7F"s},
    {Kind::Text, u"", u"UTF-8", ""s},
    // Attribute values: the delimiter follows the quotes inside.
    {Kind::Attribute, u"plain", u"UTF-8", "\"plain\""s},
    {Kind::Attribute, u"say \"hi\"", u"UTF-8", "'say \"hi\"'"s},
    {Kind::Attribute, u"it's", u"UTF-8", "\"it's\""s},
    {Kind::Attribute, u"both \" and '", u"UTF-8", "\"both &#x22; and '\""s},
    {Kind::Attribute, u"line\nfeed", u"UTF-8", "\"line&#xA;feed\""s},
    {Kind::Attribute, u"it's\n\"", u"UTF-8", "\"it's&#xA;&#x22;\""s},
    {Kind::Attribute, u"tab\tcr\r", u"UTF-8", "\"tab&#x9;cr&#xD;\""s},
    {Kind::Attribute, u"'\t\"", u"UTF-8", "\"'&#x9;&#x22;\""s},
    {Kind::Attribute, u"a<b&c>d", u"UTF-8", "\"a&lt;b&amp;c>d\""s},
    {Kind::Attribute, u"\u00E9", u"US-ASCII", "\"&#xE9;\""s},
    // CDATA sections.
    {Kind::CData, u"a]]>b", u"UTF-8", "<![CDATA[a]]]]><![CDATA[>b]]>"s},
    {Kind::CData, u"]]>]]>", u"UTF-8", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"s},
    {Kind::CData, u"x]]", u"UTF-8", "<![CDATA[x]]]]>"s},
    {Kind::CData, u"", u"UTF-8", "<![CDATA[]]>"s},
    {Kind::CData, u"<&>", u"UTF-8", "<![CDATA[<&>]]>"s},
    {Kind::CData, u"\U0001F600", u"UTF-8", "<![CDATA[\xF0\x9F\x98\x80]]>"s},
    {Kind::CData, u"\U0001F600", u"UTF-16", "\xFE\xFF\0<\0!\0[\0C\0D\0A\0T\0A\0[\xD8\x3D\xDE\x00\0]\0]\0>"s},
    {Kind::CData, u"a\u00E9b", u"US-ASCII", "<![CDATA[a]]>&#xE9;<![CDATA[b]]>"s},
    {Kind::CData, u"a\u00E9", u"US-ASCII", "<![CDATA[a]]>&#xE9;"s},
    {Kind::CData, u"\U0001F600", u"ISO-8859-1", "<![CDATA[]]>&#x1F600;"s},
};

TEST(XmlUtilEscape, Table) {
  for (const EscapeCase& c : kEscapes) {
    ustring in = W(c.input);
    bool ok = false;
    std::string got = encode(c.kind, &in, c.encoding, &ok);
    EXPECT_TRUE(ok) << show(in);
    EXPECT_EQ(got, c.expected) << "input " << show(in);
  }
}

TEST(XmlUtilEscape, NullValues) {
  bool ok = false;
  EXPECT_EQ(encode(Kind::Text, nullptr, u"UTF-8", &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(encode(Kind::Attribute, nullptr, u"UTF-8", &ok), "\"\"");
  EXPECT_TRUE(ok);
  EXPECT_EQ(encode(Kind::CData, nullptr, u"UTF-8", &ok), "<![CDATA[]]>");
  EXPECT_TRUE(ok);
}

TEST(XmlUtilEscape, SpecialsBecomeReferences) {
  ByteArrayOutputStream out;
  {
    EncodingStreamWriter w(&out, W(u"UTF-8").c_str());
    EXPECT_TRUE(XMLUtil::encodeText(&w, W(u"a\"b'c").c_str(), W(u"'").c_str()));
  }
  EXPECT_EQ(bytesOf(out), "a\"b&#x27;c");
}

// Characters XML cannot carry are refused by every encode function, and
// nothing of the value is written.
TEST(XmlUtilEscape, IllegalCharactersRefused) {
  const char16_t* bad[] = {u"\u0001", u"a\u0008b", u"a\u000Bb", u"\u000C", u"\u001F",
                           u"\uFFFE", u"\uFFFF", u"a\xD800" u"b", u"\xDC00", u"x\xDBFF",
                           u"\xDE00\xD83D"};
  for (const char16_t* b : bad) {
    ustring in = W(b);
    for (Kind k : {Kind::Text, Kind::Attribute, Kind::CData}) {
      bool ok = true;
      EXPECT_EQ(encode(k, &in, u"UTF-8", &ok), "") << show(in);
      EXPECT_FALSE(ok) << show(in);
    }
  }
}

// Text written in pieces (SAX characters events, adjacent text nodes) is
// escaped as if it were one text.
TEST(XmlUtilEscape, PiecesShareState) {
  struct Case {
    std::vector<const char16_t*> pieces;
    bool ok;  // every piece accepted and the run ended whole
    const char* expected;
  };
  const Case cases[] = {
      {{u"x]]", u">y"}, true, "x]]&gt;y"},
      {{u"]", u"]", u">"}, true, "]]&gt;"},
      {{u"]]", u"", u">"}, true, "]]&gt;"},
      {{u"]]", u"a", u">"}, true, "]]a>"},
      {{u"a\xD83D", u"\xDE00" u"b"}, true, "a&#x1F600;b"},
      {{u"a\xD83D", u"", u"\xDE00"}, true, "a&#x1F600;"},
      {{u"a\xD83D", u"b"}, false, "a"},
      {{u"a\xD83D"}, false, "a"},
  };
  for (const Case& c : cases) {
    ByteArrayOutputStream out;
    bool ok = true;
    {
      EncodingStreamWriter w(&out, W(u"UTF-8").c_str());
      XMLUtil::TextState st;
      for (const char16_t* p : c.pieces) {
        ustring s = W(p);
        ok = ok && XMLUtil::encodeText(&w, s.data(), static_cast<int>(s.size()), st);
      }
      ok = XMLUtil::endText(st) && ok;
      EXPECT_EQ(st.brackets, 0);
      EXPECT_EQ(st.heldHigh, 0);
    }
    EXPECT_EQ(ok, c.ok) << c.expected;
    EXPECT_EQ(bytesOf(out), c.expected);
  }
}

TEST(XmlUtilEscape, PieceWithZeroUnitRefused) {
  ByteArrayOutputStream out;
  EncodingStreamWriter w(&out, W(u"UTF-8").c_str());
  XMLUtil::TextState st;
  const unsigned short text[] = {'a', 0, 'b'};
  EXPECT_FALSE(XMLUtil::encodeText(&w, text, 3, st));
  EXPECT_FALSE(XMLUtil::encodeText(&w, text, -1, st));
}

TEST(XmlUtil, ToHex) {
  struct Case {
    unsigned int value;
    const char16_t* hex;
  } cases[] = {{0, u"0"}, {0xA, u"A"}, {0xE9, u"E9"}, {0x1F600, u"1F600"},
               {0xFFFFFFFFu, u"FFFFFFFF"}};
  for (const Case& c : cases) {
    unsigned short buf[9];
    EXPECT_EQ(XMLUtil::toHex(buf, c.value), buf);
    EXPECT_EQ(ustring(buf), W(c.hex));
  }
}

TEST(XmlUtil, DupString) {
  unsigned short* p = nullptr;
  EXPECT_EQ(ustring(XMLUtil::dupString(p, W(u"abc").c_str())), W(u"abc"));
  const unsigned short* first = p;
  XMLUtil::dupString(p, p);  // a copy of itself stays valid
  EXPECT_EQ(ustring(p), W(u"abc"));
  EXPECT_NE(p, first);
  EXPECT_EQ(XMLUtil::dupString(p, nullptr), nullptr);
  EXPECT_EQ(p, nullptr);
}

TEST(XmlUtil, Checks) {
  using Check = bool (*)(const unsigned short*);
  struct Case {
    const char* what;
    Check check;
    const char16_t* text;  // null: a null pointer
    bool ok;
  };
  const Case cases[] = {
      {"name", XMLUtil::isName, u"a", true},
      {"name", XMLUtil::isName, u"qel:input", true},
      {"name", XMLUtil::isName, u":a", true},
      {"name", XMLUtil::isName, u"_x-1.2", true},
      {"name", XMLUtil::isName, u"\u00E9l\u00E8ve\u00B7", true},
      {"name", XMLUtil::isName, u"\U00010000x", true},
      {"name", XMLUtil::isName, u"1a", false},
      {"name", XMLUtil::isName, u"-a", false},
      {"name", XMLUtil::isName, u"a b", false},
      {"name", XMLUtil::isName, u"a b=\"x\"><c", false},
      {"name", XMLUtil::isName, u"a>", false},
      {"name", XMLUtil::isName, u"a\xD800", false},
      {"name", XMLUtil::isName, u"\u00D7", false},
      {"name", XMLUtil::isName, u"", false},
      {"name", XMLUtil::isName, nullptr, false},
      {"target", XMLUtil::isPITarget, u"xml", false},
      {"target", XMLUtil::isPITarget, u"XmL", false},
      {"target", XMLUtil::isPITarget, u"xml-stylesheet", true},
      {"target", XMLUtil::isPITarget, u"xm", true},
      {"target", XMLUtil::isPITarget, u"a?>", false},
      {"pi data", XMLUtil::isPIData, u"a?>b", false},
      {"pi data", XMLUtil::isPIData, u"a? >b?", true},
      {"pi data", XMLUtil::isPIData, nullptr, true},
      {"comment", XMLUtil::isCommentText, u"a--b", false},
      {"comment", XMLUtil::isCommentText, u"x -->y", false},
      {"comment", XMLUtil::isCommentText, u"ends-", false},
      {"comment", XMLUtil::isCommentText, u"a-b", true},
      {"comment", XMLUtil::isCommentText, u"", true},
      {"comment", XMLUtil::isCommentText, u"\u0001", false},
      {"encoding", XMLUtil::isEncodingName, u"UTF-8", true},
      {"encoding", XMLUtil::isEncodingName, u"iso-8859-1", true},
      {"encoding", XMLUtil::isEncodingName, u"8bit", false},
      {"encoding", XMLUtil::isEncodingName, u"x\"?><evil/>", false},
      {"public id", XMLUtil::isPublicId, u"-//Tarvex//DTD qel 1.0//EN", true},
      {"public id", XMLUtil::isPublicId, u"it's", true},
      {"public id", XMLUtil::isPublicId, u"a\"b", false},
      {"public id", XMLUtil::isPublicId, u"\u00E9", false},
      {"system id", XMLUtil::isSystemId, u"a\"b", true},
      {"system id", XMLUtil::isSystemId, u"a'b", true},
      {"system id", XMLUtil::isSystemId, u"x' [<!ENTITY e \"", false},
  };
  for (const Case& c : cases) {
    ustring s = c.text != nullptr ? W(c.text) : ustring();
    EXPECT_EQ(c.check(c.text != nullptr ? s.c_str() : nullptr), c.ok)
        << c.what << " " << (c.text != nullptr ? show(s) : "null");
  }
}

TEST(XmlUtil, XmlChars) {
  for (unsigned int c : {0x9u, 0xAu, 0xDu, 0x20u, 0xD7FFu, 0xE000u, 0xFFFDu, 0x10000u, 0x10FFFFu})
    EXPECT_TRUE(XMLUtil::isXmlChar(c)) << c;
  for (unsigned int c : {0x0u, 0x8u, 0xBu, 0xCu, 0x1Fu, 0xD800u, 0xDFFFu, 0xFFFEu, 0xFFFFu,
                         0x110000u})
    EXPECT_FALSE(XMLUtil::isXmlChar(c)) << c;
}

}  // namespace
