// SAXWriter: events written as XML, the parse-driven write(), indentation,
// escaping across events, and refusals.
#include "vantix/sax_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "writer_test_util.h"

using namespace wtest;

namespace {

// One event of a scripted document.
struct Ev {
  char kind;            // S start, E end, C characters, P pi, M comment
  const char16_t* a;    // name, text, target
  const char16_t* b;    // pi data; for S: "name=value" pairs split by '|'
};

struct Result {
  int rc;
  bool failed;
  std::string bytes;
};

// Delivers the events straight to a writer (no parser) and calls write()
// afterwards, as a caller driving the events does.
Result drive(const std::vector<Ev>& events,
             const std::function<void(SAXWriter&)>& setup = nullptr) {
  ByteArrayOutputStream out;
  SAXWriter w(nullptr, nullptr, &out);
  w.setWriteDeclaration(0);
  if (setup) setup(w);
  EXPECT_EQ(w.startDocument(), nullptr);
  for (const Ev& e : events) {
    SAX::SAXException* r = nullptr;
    ustring a = e.a != nullptr ? W(e.a) : ustring();
    const unsigned short* ap = e.a != nullptr ? a.c_str() : nullptr;
    switch (e.kind) {
      case 'S': {
        AttributeListImpl atts;
        if (e.b != nullptr) {
          ustring pairs = W(e.b);
          size_t pos = 0;
          while (pos <= pairs.size()) {
            size_t bar = pairs.find('|', pos);
            ustring pair = pairs.substr(pos, bar == ustring::npos ? ustring::npos : bar - pos);
            size_t eq = pair.find('=');
            atts.addAttribute(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
            if (bar == ustring::npos) break;
            pos = bar + 1;
          }
        }
        r = w.startElement(ap, &atts);
        break;
      }
      case 'E': r = w.endElement(ap); break;
      case 'C': r = w.characters(ap, 0, static_cast<int>(a.size())); break;
      case 'P': r = w.processingInstruction(ap, W(e.b).c_str()); break;
      case 'M': r = w.comment(ap); break;
    }
    EXPECT_EQ(r, nullptr);  // events never fail
  }
  EXPECT_EQ(w.endDocument(), nullptr);
  bool failed = w.failed();
  int rc = w.write();
  return {rc, failed, bytesOf(out)};
}

TEST(SAXWriter, Events) {
  struct Case {
    const char* name;
    std::vector<Ev> events;
    const char* expected;
  } cases[] = {
      {"empty element", {{'S', u"a", nullptr}, {'E', u"a", nullptr}}, "<a/>"},
      {"empty text",
       {{'S', u"a", nullptr}, {'C', u"", nullptr}, {'E', u"a", nullptr}},
       "<a></a>"},
      {"attributes",
       {{'S', u"a", u"x=1|y=\"|z=it's"}, {'E', u"a", nullptr}},
       "<a x=\"1\" y='\"' z=\"it's\"/>"},
      {"kinds",
       {{'S', u"a", nullptr},
        {'C', u"a<b&c>d", nullptr},
        {'P', u"go", u"now"},
        {'P', u"bare", u""},
        {'M', u" c ", nullptr},
        {'S', u"b", nullptr},
        {'E', u"b", nullptr},
        {'E', u"a", nullptr}},
       "<a>a&lt;b&amp;c>d<?go now?><?bare?><!-- c --><b/></a>"},
      {"]]> across events",
       {{'S', u"a", nullptr}, {'C', u"x]]", nullptr}, {'C', u">", nullptr}, {'E', u"a", nullptr}},
       "<a>x]]&gt;</a>"},
      {"pair across events",
       {{'S', u"a", nullptr}, {'C', u"\xD83D", nullptr}, {'C', u"\xDE00", nullptr}, {'E', u"a", nullptr}},
       "<a>&#x1F600;</a>"},
      {"prolog", {{'M', u"c", nullptr}, {'S', u"a", nullptr}, {'E', u"a", nullptr}}, "<!--c--><a/>"},
  };
  for (const Case& c : cases) {
    Result r = drive(c.events);
    EXPECT_EQ(r.rc, 1) << c.name;
    EXPECT_FALSE(r.failed) << c.name;
    EXPECT_EQ(r.bytes, c.expected) << c.name;
  }
}

TEST(SAXWriter, Indentation) {
  struct Case {
    const char* name;
    std::vector<Ev> events;
    const char* expected;
  } cases[] = {
      {"plain",
       {{'S', u"a", nullptr}, {'S', u"b", nullptr}, {'E', u"b", nullptr}, {'S', u"c", nullptr},
        {'C', u"x", nullptr}, {'E', u"c", nullptr}, {'E', u"a", nullptr}},
       "\n<a>\n\t<b/>\n\t<c>x</c>\n</a>"},
      {"preserve",
       {{'S', u"a", nullptr}, {'S', u"p", u"xml:space=preserve"}, {'S', u"q", nullptr},
        {'S', u"b", nullptr}, {'E', u"b", nullptr}, {'E', u"q", nullptr}, {'E', u"p", nullptr},
        {'S', u"after", nullptr}, {'E', u"after", nullptr}, {'E', u"a", nullptr}},
       "\n<a>\n\t<p xml:space=\"preserve\"><q><b/></q></p>\n\t<after/>\n</a>"},
      {"mixed content",
       {{'S', u"a", nullptr}, {'C', u"t", nullptr}, {'S', u"b", nullptr}, {'E', u"b", nullptr},
        {'M', u"c", nullptr}, {'E', u"a", nullptr}},
       "\n<a>t<b/>\n\t<!--c-->\n</a>"},
  };
  for (const Case& c : cases) {
    Result r = drive(c.events, [](SAXWriter& w) { w.setIndent(1); });
    EXPECT_EQ(r.rc, 1) << c.name;
    EXPECT_EQ(r.bytes, c.expected) << c.name;
  }
}

TEST(SAXWriter, DeclarationAndDoctype) {
  std::vector<Ev> doc = {{'S', u"qel", nullptr}, {'E', u"qel", nullptr}};
  Result plain = drive(doc, [](SAXWriter& w) {
    w.setWriteDeclaration(1);
    w.setEncoding(W(u"UTF-8").c_str());
    w.setDoctypeSystem(W(u"qel.dtd").c_str());
    w.setDoctypePublic(W(u"-//T//EN").c_str());
  });
  EXPECT_EQ(plain.bytes,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
            "<!DOCTYPE qel PUBLIC \"-//T//EN\" \"qel.dtd\" ><qel/>");
  Result indented = drive(doc, [](SAXWriter& w) {
    w.setWriteDeclaration(1);
    w.setStandalone(1);
    w.setIndent(1);
    w.setDoctypeSystem(W(u"s").c_str());
  });
  EXPECT_EQ(indented.bytes,
            "<?xml version=\"1.0\" standalone=\"yes\"?>\n<!DOCTYPE qel SYSTEM \"s\" >\n<qel/>");
  Result none = drive(doc, [](SAXWriter& w) { w.setDoctypePublic(W(u"-//T//EN").c_str()); });
  EXPECT_EQ(none.bytes, "<qel/>");
}

// What cannot be written as XML stops the output and fails the document.
TEST(SAXWriter, Refusals) {
  struct Case {
    const char* what;
    std::vector<Ev> bad;
  } cases[] = {
      {"element name", {{'S', u"a b=\"x\"><c", nullptr}}},
      {"attribute name", {{'S', u"e", u"x\"><evil y=v"}}},
      {"repeated attribute", {{'S', u"e", u"x=1|y=2|x=3"}}},
      {"attribute value", {{'S', u"e", u"x=\u0001"}}},
      {"comment -->", {{'M', u"x --><evil/><!-- ", nullptr}}},
      {"comment ending in -", {{'M', u"a-", nullptr}}},
      {"pi data", {{'P', u"t", u"?><evil/>"}}},
      {"pi target", {{'P', u"xml", u"version=\"1.0\""}}},
      {"control character", {{'C', u"a\u001Fb", nullptr}}},
      {"lone surrogate", {{'C', u"\xD800", nullptr}, {'S', u"x", nullptr}}},
      {"wrong end tag", {{'E', u"evil", nullptr}}},
  };
  for (const Case& c : cases) {
    std::vector<Ev> events = {{'S', u"r", nullptr}, {'S', u"before", nullptr},
                              {'E', u"before", nullptr}};
    events.insert(events.end(), c.bad.begin(), c.bad.end());
    events.push_back({'S', u"after", nullptr});
    events.push_back({'E', u"after", nullptr});
    events.push_back({'E', u"r", nullptr});
    Result r = drive(events);
    EXPECT_TRUE(r.failed) << c.what;
    EXPECT_EQ(r.rc, 0) << c.what;
    EXPECT_EQ(r.bytes.rfind("<r><before/>", 0), 0u) << c.what << ": " << r.bytes;
    EXPECT_EQ(r.bytes.find("after"), std::string::npos) << c.what << ": " << r.bytes;
    EXPECT_EQ(r.bytes.find("evil"), std::string::npos) << c.what << ": " << r.bytes;
  }
  // Elements left open at the end.
  Result open = drive({{'S', u"r", nullptr}});
  EXPECT_TRUE(open.failed);
  EXPECT_EQ(open.rc, 0);
}

TEST(SAXWriter, NewDocumentClearsFailure) {
  ByteArrayOutputStream out;
  SAXWriter w(nullptr, nullptr, &out);
  w.setWriteDeclaration(0);
  w.startDocument();
  w.endElement(W(u"x").c_str());
  EXPECT_TRUE(w.failed());
  w.startDocument();
  EXPECT_FALSE(w.failed());
  AttributeListImpl none;
  w.startElement(W(u"a").c_str(), &none);
  w.endElement(W(u"a").c_str());
  w.endDocument();
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.write(), 1);
  EXPECT_EQ(bytesOf(out), "<a/>");
}

// write() runs the parser over the input source.
struct Parsed {
  int rc;
  std::string bytes;
};

Parsed writeParsed(const std::string& xml, const std::function<void(SAXWriter&)>& setup = nullptr,
                   OutputStream* stream = nullptr) {
  SAXexpatParser parser;
  InputSourceImpl source;
  source.setByteStream(reinterpret_cast<const unsigned char*>(xml.data()),
                       static_cast<int>(xml.size()));
  ByteArrayOutputStream out;
  SAXWriter w(&parser, &source, stream != nullptr ? stream : &out);
  if (setup) setup(w);
  int rc = w.write();
  return {rc, bytesOf(out)};
}

TEST(SAXWriter, WriteRunsTheParser) {
  Parsed p = writeParsed("<?xml version='1.0'?><a x='1'>t&amp;<b/><!--c--><?p d?></a>");
  EXPECT_EQ(p.rc, 1);
  EXPECT_EQ(p.bytes, "<?xml version=\"1.0\"?><a x=\"1\">t&amp;<b/><!--c--><?p d?></a>");

  Parsed bad = writeParsed("<a><b></a>");
  EXPECT_EQ(bad.rc, 0);

  Parsed unknown = writeParsed("<a/>", [](SAXWriter& w) { w.setEncoding(W(u"EBCDIC").c_str()); });
  EXPECT_EQ(unknown.rc, 0);
  EXPECT_EQ(unknown.bytes, "");

  Parsed ascii = writeParsed("<a>\xC3\xA9</a>", [](SAXWriter& w) {
    w.setWriteDeclaration(0);
    w.setEncoding(W(u"US-ASCII").c_str());
  });
  EXPECT_EQ(ascii.rc, 1);
  EXPECT_EQ(ascii.bytes, "<a>&#xE9;</a>");
}

// A name the encoding cannot represent: the encoder's exception comes out of
// write() once the parse is over.
TEST(SAXWriter, UnrepresentableNameThrowsFromWrite) {
  try {
    writeParsed("<\xC3\xA9/>", [](SAXWriter& w) { w.setEncoding(W(u"US-ASCII").c_str()); });
    ADD_FAILURE() << "no exception";
  } catch (CharEncodingException* e) {
    EXPECT_EQ(e->getValue(), 0xE9u);
    delete e;
  }
}

TEST(SAXWriter, ShortWriteFails) {
  std::string xml = "<a>" + std::string(20000, 'x') + "</a>";
  ShortStream out(1000);
  EXPECT_EQ(writeParsed(xml, nullptr, &out).rc, 0);
  EXPECT_EQ(out.bytes.size(), 1000u);
}

TEST(SAXWriter, Settings) {
  ByteArrayOutputStream out;
  SAXWriter w(nullptr, nullptr, &out);
  EXPECT_EQ(w.getXmlWriterImpl(), static_cast<void*>(&w));
  EXPECT_EQ(w.getDocumentHandlerImpl(), static_cast<void*>(&w));
  EXPECT_EQ(w.enableExceptions(1), 1);
  EXPECT_EQ(w.getWriteDeclaration(), 1);
  EXPECT_EQ(w.getIndent(), 0);
  EXPECT_EQ(w.getStandalone(), 0);
  EXPECT_EQ(w.getDisableTextEscaping(), 0);
  EXPECT_EQ(w.getEndian(), 1);
  EXPECT_EQ(w.getEncoding(), nullptr);
  EXPECT_EQ(w.write(), 1);  // makes the owned text writer
  EXPECT_EQ(ustring(w.getEncoding()), W(u"UTF-8"));
  w.setEncoding(W(u"iso-8859-1").c_str());
  EXPECT_EQ(ustring(w.getEncoding()), W(u"iso-8859-1"));
  w.setDisableTextEscaping(2);
  EXPECT_EQ(w.getDisableTextEscaping(), 1);
  w.setWriteDeclaration(0);
  w.startDocument();
  AttributeListImpl none;
  w.startElement(W(u"a").c_str(), &none);
  const unsigned short raw[] = {'<', 'b', '/', '>', 0xE9};
  w.characters(raw, 0, 5);
  w.endElement(W(u"a").c_str());
  w.endDocument();
  EXPECT_EQ(bytesOf(out), "<a><b/>\xE9</a>");
}

}  // namespace
