// Uses libvantix.so the way a host does: the test program carries the 16-bit
// string routines and exports them, and the library binds to them at load.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/plat_ucsfunc.h"
#include "vantix/dom.h"
#include "vantix/dom_impl.h"
#include "vantix/sax.h"
#include "vantix/sax_expat_parser.h"
#include "vantix/sax_impl.h"

namespace {

// Two checks go through the library's entry points: one builds a small DOM tree by hand and reads
// it back, the other feeds UTF-8 bytes to the SAX parser and looks at what a handler received.
// Text is written as char16_t literals and passed as unsigned short pointers. The handler and
// input source are locals that outlive the parse call, and the handler's totals are read after it
// returns.
const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Counts element starts and collects character data.
class Collector : public SAX::DocumentHandler {
 public:
  int elements = 0;
  std::u16string text;
  void* getDocumentHandlerImpl() override { return this; }
  SAX::SAXException* characters(const unsigned short* ch, int start, int length) override {
    // start counts 16-bit units, not bytes. The text is appended because a parser may deliver one
    // run of characters in several calls.
    text.append(reinterpret_cast<const char16_t*>(ch) + start, length);
    return nullptr;
  }
  SAX::SAXException* endDocument() override { return nullptr; }
  SAX::SAXException* endElement(const unsigned short*) override { return nullptr; }
  SAX::SAXException* ignorableWhitespace(const unsigned short*, int, int) override { return nullptr; }
  SAX::SAXException* processingInstruction(const unsigned short*, const unsigned short*) override {
    return nullptr;
  }
  void setDocumentLocator(SAX::Locator*) override {}
  SAX::SAXException* startDocument() override { return nullptr; }
  SAX::SAXException* startElement(const unsigned short*, SAX::AttributeList*) override {
    ++elements;
    return nullptr;
  }
  SAX::SAXException* comment(const unsigned short*) override { return nullptr; }
  int enableExceptions(int flag) override { return flag; }
};

TEST(SharedLibrary, BuildsAndWalksATree) {
  DOM::Document* doc = DocumentImpl::newDocument();
  ASSERT_NE(doc, nullptr);
  DOM::Element* root = doc->createElement(U(u"qel"));
  ASSERT_NE(root, nullptr);
  doc->appendChild(root);
  root->setAttribute(U(u"dtdversion"), U(u"1.0"));
  DOM::Element* input = doc->createElement(U(u"input"));
  root->appendChild(input);
  // The range 0 to 6 covers the whole name: ü is one 16-bit unit here.
  input->appendChild(doc->createTextNode(U(u"M\u00fcller"), 0, 6));
  EXPECT_EQ(DSunicmp(root->getAttribute(U(u"dtdversion")), U(u"1.0")), 0);
  EXPECT_EQ(DSunicmp(input->getFirstChild()->getNodeValue(), U(u"M\u00fcller")), 0);
  DOM::NodeList* list = doc->getElementsByTagName(U(u"input"));
  EXPECT_EQ(list->getLength(), 1);
  list->destroy();
  doc->destroy();
}

TEST(SharedLibrary, ParsesBytesThroughExpat) {
  const char xml[] = "<qel><input>a\xc3\xa9</input><output/></qel>";
  SAXexpatParser parser;
  Collector handler;
  parser.setDocumentHandler(&handler);
  InputSourceImpl source;
  source.setByteStream(reinterpret_cast<const unsigned char*>(xml), static_cast<int>(strlen(xml)));
  SAX::SAXException* error = parser.parse(&source);
  EXPECT_EQ(error, nullptr);
  if (error != nullptr) error->destroy();
  // The starts are qel, input and output; the empty element counts as well.
  EXPECT_EQ(handler.elements, 3);
  // The bytes c3 a9 are UTF-8 for é, so three input bytes arrive as two 16-bit units.
  EXPECT_EQ(handler.text, u"a\u00e9");
}

}  // namespace
