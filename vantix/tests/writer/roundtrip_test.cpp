// Round trip over the fixture corpus: parse, write (SAXWriter straight from
// the parser, DOMWriter over a tree built from the events) in every
// encoding, parse again, and compare the event sequences.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vantix/dom_impl.h"
#include "vantix/dom_writer.h"
#include "vantix/sax_writer.h"
#include "writer_test_util.h"

using namespace wtest;

namespace {

// Binary mode keeps the bytes as stored, which matters for the UTF-16 fixture and for line ends. A
// file that cannot be opened records a test failure, but the function still goes on to return an
// empty string.
std::string readFixture(const std::string& name) {
  std::ifstream in(std::string(VANTIX_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a DOM tree from events, through the DOM's own operations.
class TreeBuilder : public SAX::DocumentHandler {
 public:
  explicit TreeBuilder(DOM::Document* d) : doc(d), current(d) {
    // With name checks off, createElement() takes names as the parser reported them instead of
    // applying the factory's own test.
    static_cast<DocumentImpl*>(d->getDocumentImpl())->setCheckNames(false);
  }
  void* getDocumentHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator*) override {}
  SAX::SAXException* startDocument() override { return nullptr; }
  SAX::SAXException* endDocument() override { return nullptr; }
  // The new element is appended to the current node before it becomes current itself, so the
  // events that follow, up to its end tag, land inside it.
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override {
    DOM::Element* e = doc->createElement(name);
    for (int i = 0; i < atts->getLength(); ++i) e->setAttribute(atts->getName(i), atts->getValue(i));
    current->appendChild(e);
    current = e;
    return nullptr;
  }
  // Relies on start and end events being balanced. The end of the root makes the document current
  // again, so a comment or processing instruction after the root is appended to the document.
  SAX::SAXException* endElement(const unsigned short*) override {
    current = current->getParentNode();
    return nullptr;
  }
  // Makes one text node per event, with no merging. Where the parser reports a run of text in
  // several pieces, the tree holds adjacent text nodes and DOMWriter has to treat them as
  // continuous text.
  SAX::SAXException* characters(const unsigned short* text, int start, int length) override {
    current->appendChild(doc->createTextNode(text, start, length));
    return nullptr;
  }
  // Kept as ordinary text; dropping it would lose white space from the tree and so from the
  // written document.
  SAX::SAXException* ignorableWhitespace(const unsigned short* t, int s, int l) override {
    return characters(t, s, l);
  }
  SAX::SAXException* processingInstruction(const unsigned short* target,
                                           const unsigned short* data) override {
    current->appendChild(doc->createProcessingInstruction(target, data));
    return nullptr;
  }
  SAX::SAXException* comment(const unsigned short* text) override {
    current->appendChild(doc->createComment(text));
    return nullptr;
  }
  int enableExceptions(int flag) override { return flag; }

 private:
  // Borrowed: the test that created the document destroys it, after the writer is done.
  DOM::Document* doc;
  // The innermost open element, or the document itself outside the root.
  DOM::Node* current;
};

struct Encoding {
  const char16_t* name;
  // 0 asks for little-endian and 1 for big-endian; UTF-16 is listed once with each.
  int endian;
};

// ISO-8859-1 and US-ASCII lack many characters, so text and attribute values have to pass through
// character references there.
const Encoding kEncodings[] = {
    {u"UTF-8", 1}, {u"UTF-16", 1}, {u"UTF-16", 0}, {u"ISO-8859-1", 1}, {u"US-ASCII", 1},
};

const char* const kCorpus[] = {"basic.xml",  "escapes.xml", "unicode.xml", "names.xml",
                               "cdata.xml",  "dtd.xml",     "mixed.xml",   "deep.xml",
                               "utf16.xml",  "latin1.xml",  "empty.xml"};

// Writes with the writer; false when the encoding could not carry a name,
// comment or processing instruction (the encoder's exception).
template <class Writer>
bool writeIn(Writer& w, const Encoding& e, int* rc) {
  // The encoding and byte order must be set before write(). If write() throws, *rc keeps the
  // caller's value, so rc means something only when this returns true.
  w.setEncoding(W(e.name).c_str());
  w.setEndian(e.endian);
  try {
    *rc = w.write();
  } catch (CharEncodingException* x) {
    // The exception is thrown as a pointer, and whoever catches it has to delete it.
    delete x;
    return false;
  }
  return true;
}

// The two letters tell US-ASCII from UTF-8 and UTF-16, which go on with 'T'. For any other pair of
// file and encoding the tests demand a successful write, so a new fixture with names or comments
// outside Latin-1 needs a case here.
bool nonAsciiMarkupRefused(const std::string& file, const Encoding& e) {
  return file == "names.xml" && e.name[0] == u'U' && e.name[1] == u'S';
}

TEST(RoundTrip, Corpus) {
  for (const char* file : kCorpus) {
    std::string original = readFixture(file);
    EventRecorder expected;
    // Events of the original bytes are the one reference for both writers in every encoding.
    ASSERT_TRUE(parseBytes(original, expected)) << file;

    for (const Encoding& enc : kEncodings) {
      std::string where = std::string(file) + " in " + show(W(enc.name)) +
                          (enc.endian != 0 ? "" : " little-endian");
      // SAX: straight from the parser.
      {
        SAXexpatParser parser;
        InputSourceImpl source;
        source.setByteStream(reinterpret_cast<const unsigned char*>(original.data()),
                             static_cast<int>(original.size()));
        ByteArrayOutputStream out;
        // SAXWriter gets the parser and the source, so the parse runs inside write(), and reading
        // and writing happen in one pass.
        SAXWriter w(&parser, &source, &out);
        int rc = 0;
        bool written = writeIn(w, enc, &rc);
        if (nonAsciiMarkupRefused(file, enc)) {
          EXPECT_FALSE(written) << where;
        } else {
          ASSERT_TRUE(written) << where;
          ASSERT_EQ(rc, 1) << where;
          EventRecorder again;
          ASSERT_TRUE(parseBytes(bytesOf(out), again)) << where << "\n" << bytesOf(out);
          EXPECT_EQ(again.events, expected.events)
              << "SAX " << where << "\nwant\n" << expected.dump() << "got\n" << again.dump();
        }
      }
      // DOM: a tree built from the events.
      {
        DOM::Document* doc = DocumentImpl::newDocument();
        TreeBuilder builder(doc);
        SAXexpatParser parser;
        InputSourceImpl source;
        source.setByteStream(reinterpret_cast<const unsigned char*>(original.data()),
                             static_cast<int>(original.size()));
        parser.setDocumentHandler(&builder);
        // The whole tree is built during this call, so it has to come before the DOMWriter writes
        // the document.
        SAX::SAXException* error = parser.parse(&source);
        ASSERT_EQ(error, nullptr) << where;
        ByteArrayOutputStream out;
        DOMWriter w(doc, &out);
        int rc = 0;
        bool written = writeIn(w, enc, &rc);
        if (nonAsciiMarkupRefused(file, enc)) {
          EXPECT_FALSE(written) << where;
        } else {
          ASSERT_TRUE(written) << where;
          ASSERT_EQ(rc, 1) << where;
          EventRecorder again;
          ASSERT_TRUE(parseBytes(bytesOf(out), again)) << where << "\n" << bytesOf(out);
          EXPECT_EQ(again.events, expected.events)
              << "DOM " << where << "\nwant\n" << expected.dump() << "got\n" << again.dump();
        }
        doc->destroy();
      }
    }
  }
}

// CDATA sections exist only in a DOM built by calls: their content comes
// back as the same characters in every encoding, also when it holds "]]>",
// supplementary characters or characters the encoding lacks.
TEST(RoundTrip, CDataSections) {
  // Covers the terminator at the start, middle and end, a trailing "]]" that meets the section's
  // own end, markup characters, and an empty section.
  const char16_t* contents[] = {u"a]]>b", u"]]>", u"x]]", u"<&>", u"\U0001F600 and \u00E9",
                                u"]]>\u00E9]]>", u""};
  for (const char16_t* content : contents) {
    ustring c = W(content);
    for (const Encoding& enc : kEncodings) {
      DOM::Document* doc = DocumentImpl::newDocument();
      DOM::Element* root = doc->createElement(W(u"r").c_str());
      doc->appendChild(root);
      // The leading "t" guarantees a character event even for the empty section, so the expected
      // count of events is the same for every content.
      root->appendChild(doc->createTextNode(W(u"t").c_str(), 0, 1));
      root->appendChild(doc->createCDATASection(c.c_str(), 0, static_cast<int>(c.size())));
      ByteArrayOutputStream out;
      DOMWriter w(doc, &out);
      int rc = 0;
      ASSERT_TRUE(writeIn(w, enc, &rc));
      ASSERT_EQ(rc, 1);
      EventRecorder again;
      ASSERT_TRUE(parseBytes(bytesOf(out), again)) << show(c) << "\n" << bytesOf(out);
      ASSERT_EQ(again.events.size(), 5u) << again.dump();  // D S C E d
      // Text and section must come back as one run, even if the writer split the section: "a]]>b"
      // gives the single event "Cta]]>b", and the empty content gives "Ct".
      EXPECT_EQ(again.events[2], ustring(1, 'C') + W(u"t") + c) << show(W(enc.name));
      doc->destroy();
    }
  }
}

}  // namespace
