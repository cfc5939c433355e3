// XML text to events and back; handshake documents; the TLS role rule.
#include "enginepeer/xml.h"

#include <gtest/gtest.h>

#include "enginepeer/peer.h"

namespace enginepeer {
namespace {

// Checks the XML layer in both directions against literal text, then the rule that picks the
// peer's TLS role from a loader's connection string. Parsing tests compare whole event vectors, so
// event order, attribute values and the merging of text all count. Writing tests compare exact
// strings, and one test sends events through encodeMessage and decodeFrame before writing them out
// again. The tests share no state: each builds its own events, mostly from a table of rows.
TEST(XmlParse, EventsOfADocument) {
  // The XML declaration, the comment and the line breaks outside the root have no counterpart in
  // the expected events; the processing instruction does.
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<?target some data?>\n"
      "<!-- dropped -->\n"
      "<qel qelversion=\"8.5\" dtdversion=\"1.0\">"
      "<input><add class-name=\"User\" src-dn=\"a&amp;b\">x &lt; <![CDATA[<y>]]>&#xE9;</add></input>"
      "</qel>";
  std::vector<Event> events;
  Status st = parseXml(xml, events);
  ASSERT_TRUE(st.ok()) << st.toString();
  std::vector<Event> expected = {
      Event::processingInstruction(u"target", u"some data"),
      Event::startElement(u"qel", {{u"qelversion", u"8.5"}, {u"dtdversion", u"1.0"}}),
      Event::startElement(u"input"),
      Event::startElement(u"add", {{u"class-name", u"User"}, {u"src-dn", u"a&b"}}),
      Event::characters(u"x < <y>\u00E9"),  // text, entity, CDATA and reference merged
      Event::endElement(u"add"),
      Event::endElement(u"input"),
      Event::endElement(u"qel"),
  };
  EXPECT_EQ(events, expected);
}

// One text is parsed under three settings. By default the comment vanishes and the whitespace on
// its two sides joins into one run; when comments are reported, the comment event splits that run
// in two.
TEST(XmlParse, WhitespaceAndCommentOptions) {
  const std::string xml = "<a>\n  <!--c-->\n  <b/>\n</a>";
  struct Row {
    // Filled by position in the rows: the first member reports comments, the second drops text
    // that is only whitespace.
    ParseOptions options;
    std::vector<Event> events;
  } rows[] = {
      {{}, {Event::startElement(u"a"), Event::characters(u"\n  \n  "), Event::startElement(u"b"),
            Event::endElement(u"b"), Event::characters(u"\n"), Event::endElement(u"a")}},
      {{true, false}, {Event::startElement(u"a"), Event::characters(u"\n  "), Event::comment(),
                       Event::characters(u"\n  "), Event::startElement(u"b"), Event::endElement(u"b"),
                       Event::characters(u"\n"), Event::endElement(u"a")}},
      {{false, true}, {Event::startElement(u"a"), Event::startElement(u"b"), Event::endElement(u"b"),
                       Event::endElement(u"a")}},
  };
  for (const Row& r : rows) {
    std::vector<Event> events;
    ASSERT_TRUE(parseXml(xml, events, r.options).ok());
    EXPECT_EQ(events, r.events);
  }
}

TEST(XmlParse, BadTextIsAnError) {
  // In order: no root, an unclosed element, a wrong end tag, a repeated attribute, a byte that is
  // not UTF-8, and a second root.
  const char* bad[] = {
      "",
      "<a>",
      "<a></b>",
      "<a x='1' x='2'/>",
      "<a>\xFF</a>",
      "<a/><b/>",
      // Entity expansion bomb: expat's amplification limit stops it.
      "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]><l>&f;</l>",
  };
  for (const char* xml : bad) {
    SCOPED_TRACE(xml);
    // Starts with one event in it, so the emptiness check below shows that a failed parse clears
    // the output.
    std::vector<Event> events{Event::comment()};
    Status st = parseXml(xml, events);
    EXPECT_EQ(st.code(), Code::kBadXml);
    EXPECT_TRUE(events.empty());
  }
}

// Attribute values and text are escaped differently. A parser turns a raw tab or line feed in an
// attribute into a space, so there they become references; in text only the carriage return does,
// since it would be read back as a line feed. An empty characters event does not stop the short
// form <a/>.
TEST(XmlWrite, CanonicalText) {
  struct Row {
    std::vector<Event> events;
    std::string xml;
  } rows[] = {
      {{Event::startElement(u"a", {{u"x", u"1"}}), Event::endElement(u"a")}, "<a x=\"1\"/>"},
      {{Event::startElement(u"a"), Event::characters(u""), Event::endElement(u"a")}, "<a/>"},
      {{Event::startElement(u"a", {{u"v", u"<&\">\t\n\r"}}), Event::characters(u"<&>\"\t\n\r"), Event::endElement(u"a")},
       "<a v=\"&lt;&amp;&quot;>&#9;&#10;&#13;\">&lt;&amp;&gt;\"\t\n&#13;</a>"},
      {{Event::processingInstruction(u"p", u""), Event::processingInstruction(u"q", u"d"), Event::startElement(u"r"),
        Event::endElement(u"r")},
       "<?p?><?q d?><r/>"},
      // Units XML cannot carry are shown as references.
      {{Event::startElement(u"a"), Event::characters(std::u16string{u'\x01', char16_t(0xD83D), u'x', char16_t(0xFFFE)}),
        Event::endElement(u"a")},
       "<a>&#x1;&#xD83D;x&#xFFFE;</a>"},
      {{Event::startElement(u"a"), Event::characters(u"\U0001F600\u00E9"), Event::endElement(u"a")},
       "<a>\xF0\x9F\x98\x80\xC3\xA9</a>"},
  };
  for (const Row& r : rows) EXPECT_EQ(toXml(r.events), r.xml);

  // Attributes keep the order of the event unless sorting is asked for.
  std::vector<Event> unsorted = {Event::startElement(u"a", {{u"b", u"2"}, {u"a", u"1"}}), Event::endElement(u"a")};
  WriteOptions sorted;
  sorted.sortAttributes = true;
  EXPECT_EQ(toXml(unsorted), "<a b=\"2\" a=\"1\"/>");
  EXPECT_EQ(toXml(unsorted, sorted), "<a a=\"1\" b=\"2\"/>");
}

// The result is compared with the input text, so each document must already be in the writer's
// form: short empty elements, no XML declaration, and a line feed in an attribute written as
// &#10;.
TEST(XmlWrite, TextThroughTheWireAndBack) {
  const char* docs[] = {
      "<a x=\"1\"/>",
      "<qel qelversion=\"8.5\" dtdversion=\"1.0\"><output><status level=\"success\">ok &amp; done</status></output></qel>",
      "<?pi data?><r><e a=\"&#10;\">\xE2\x82\xAC \xF0\x9F\x98\x80</e><e/></r>",
  };
  for (const char* xml : docs) {
    std::vector<Event> events;
    ASSERT_TRUE(parseXml(xml, events).ok()) << xml;
    Bytes frame;
    ASSERT_TRUE(encodeMessage(CONNECTION_PUBLISHER_EXECUTE, events, frame).ok());
    Message m;
    size_t used = 0;
    bool ka = false;
    ASSERT_TRUE(decodeFrame(frame.data(), frame.size(), m, used, ka).ok());
    EXPECT_EQ(toXml(m.events), xml);
  }
}

// The password and the message hold characters that need escaping, so they come back whole only if
// the helpers escape them.
TEST(XmlHandshake, DocumentsAndHelpers) {
  std::vector<Event> events;
  ASSERT_TRUE(parseXml(handshakeXml("p<&>w"), events).ok());
  ASSERT_EQ(findElement(events, u"handshake"), 0);
  EXPECT_EQ(attributeValue(events[0], u"version"), u"1.0");
  long p = findElement(events, u"password");
  // Greater than 0 rules out both -1 for not found and index 0, which is the root.
  ASSERT_GT(p, 0);
  EXPECT_EQ(elementText(events, size_t(p)), u"p<&>w");

  ASSERT_TRUE(parseXml(statusXml("error", "bad \"pw\""), events).ok());
  long s = findElement(events, u"status");
  ASSERT_GE(s, 0);
  bool found = false;
  EXPECT_EQ(attributeValue(events[size_t(s)], u"level", &found), u"error");
  EXPECT_TRUE(found);
  // found is true from the lookup before, so this shows that a miss sets it to false.
  attributeValue(events[size_t(s)], u"nothing", &found);
  EXPECT_FALSE(found);
  EXPECT_EQ(elementText(events, size_t(s)), u"bad \"pw\"");
  EXPECT_EQ(findElement(events, u"missing"), -1);
}

TEST(XmlUtf, ConversionsAreStrict) {
  std::u16string out;
  EXPECT_TRUE(utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80", out));
  EXPECT_EQ(out, u"a\u00E9\U0001F600");
  // In order: an overlong zero, the encoded surrogate U+D800, U+110000 just above the Unicode
  // range, a sequence cut short, and a lone continuation byte.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
    EXPECT_FALSE(utf8ToUtf16(bad, out)) << bad;
  // u16 and u8 do not fail on bad input but put U+FFFD in its place. The literal is split because
  // \xFFb would be read as one hex escape.
  EXPECT_EQ(u16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(u8(std::u16string{u'a', char16_t(0xDC00)}), "a\xEF\xBF\xBD");
}

TEST(TlsRoleRule, PeerRoleFromTheLoadersConnectionString) {
  struct Row {
    const char* loader;
    bool tls;
    TlsRole role;
  } rows[] = {
      {"port=8090", false, TlsRole::kServer},
      {"port=8090 rootfile=r.pem", true, TlsRole::kServer},        // loader gets sslmode=client in front
      {"port=8090 certfile=c.pem", true, TlsRole::kServer},
      {"port=8090 sslmode=client rootfile=r.pem", true, TlsRole::kServer},
      {"sslmode=server port=8090 certfile=c.pem", true, TlsRole::kClient},
      {"port=8090\tsslmode='server' certfile=c.pem", true, TlsRole::kClient},
      {"port=8090 xsslmode=client certfile=c.pem", true, TlsRole::kClient},  // not a key: loader keeps its TLS server default
      {"module=/opt/s.so port=1 certfile=c.pem", false, TlsRole::kServer},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.loader);
    // Starts as the opposite of the expected value, so the check fails if the call leaves it
    // unwritten.
    bool tls = !r.tls;
    EXPECT_EQ(peerRoleForLoader(r.loader, &tls), r.role);
    EXPECT_EQ(tls, r.tls);
  }
}

}  // namespace
}  // namespace enginepeer
