// The destroy functions of the factory check an object's real type: one of
// the interface that this library did not make is left alone, never deleted
// or destroyed as the wrong type. The foreign objects live on the stack, so
// a delete would be caught at once (ASan) or crash; each counts the release
// calls it gets.
#include "vantix/vantix_factory.h"

#include <gtest/gtest.h>

#include "vantix/dom_impl.h"
#include "vantix/writer_settings.h"

namespace {

// The document, the output and the input add to it, as they override a destroy or close method.
// The other types here override neither, so a wrong release of one of them shows up as a crash or
// an ASan report.
int releases = 0;

// The method bodies are the least that makes the type complete: null for the objects and texts
// asked for, and no state of its own.
struct ForeignDocument : DOM::Document {
  void* getNodeImpl() override { return this; }
  const unicode* getNodeName() override { return nullptr; }
  const unicode* getNodeValue() override { return nullptr; }
  DOM::DOMException* setNodeValue(const unicode*) override { return nullptr; }
  // Reports the same node type as a real document, so a check of getNodeType would accept this
  // object; its C++ type is what tells it apart.
  short getNodeType() override { return DOM::DOCUMENT_NODE; }
  DOM::Node* getParentNode() override { return nullptr; }
  DOM::NodeList* getChildNodes() override { return nullptr; }
  DOM::Node* getFirstChild() override { return nullptr; }
  DOM::Node* getLastChild() override { return nullptr; }
  DOM::Node* getPreviousSibling() override { return nullptr; }
  DOM::Node* getNextSibling() override { return nullptr; }
  DOM::NamedNodeMap* getAttributes() override { return nullptr; }
  DOM::Document* getOwnerDocument() override { return nullptr; }
  DOM::Node* insertBefore(DOM::Node*, DOM::Node*) override { return nullptr; }
  DOM::Node* replaceChild(DOM::Node*, DOM::Node*) override { return nullptr; }
  DOM::Node* removeChild(DOM::Node*) override { return nullptr; }
  DOM::Node* appendChild(DOM::Node*) override { return nullptr; }
  int hasChildNodes() override { return 0; }
  DOM::Node* cloneNode(int) override { return nullptr; }
  DOM::DOMException* getLastError() override { return nullptr; }
  // Does not delete, because the object lives on the stack; it just records that somebody asked
  // for the release.
  void destroy() override { ++releases; }
  void* getDocumentImpl() override { return this; }
  DOM::DocumentType* getDoctype() override { return nullptr; }
  DOM::DOMImplementation* getImplementation() override { return nullptr; }
  DOM::Element* getDocumentElement() override { return nullptr; }
  DOM::Element* createElement(const unicode*) override { return nullptr; }
  DOM::DocumentFragment* createDocumentFragment() override { return nullptr; }
  DOM::Text* createTextNode(const unicode*, int, int) override { return nullptr; }
  DOM::Comment* createComment(const unicode*) override { return nullptr; }
  DOM::CDATASection* createCDATASection(const unicode*, int, int) override { return nullptr; }
  DOM::ProcessingInstruction* createProcessingInstruction(const unicode*,
                                                          const unicode*) override {
    return nullptr;
  }
  DOM::Attr* createAttribute(const unicode*) override { return nullptr; }
  DOM::EntityReference* createEntityReference(const unicode*) override { return nullptr; }
  DOM::NodeList* getElementsByTagName(const unicode*) override { return nullptr; }
  int enableExceptions(int on) override { return on; }
};

struct ForeignParser : SAX::Parser {
  // Answers with a non-null pointer that leads to no library object. Code that took it for the
  // library's own class without checking would work on the wrong type.
  void* getParserImpl() override { return this; }
  SAX::SAXException* setLocale(const unsigned short*) override { return nullptr; }
  void setEntityResolver(SAX::EntityResolver*) override {}
  void setDTDHandler(SAX::DTDHandler*) override {}
  void setDocumentHandler(SAX::DocumentHandler*) override {}
  void setErrorHandler(SAX::ErrorHandler*) override {}
  SAX::SAXException* parse(SAX::InputSource*) override { return nullptr; }
  int enableExceptions(int flag) override { return flag; }
};

struct ForeignSource : SAX::InputSource {
  void* getInputSourceImpl() override { return this; }
  void setPublicId(const char*) override {}
  char* getPublicId() override { return nullptr; }
  void setSystemId(const char*) override {}
  char* getSystemId() override { return nullptr; }
  void setByteStream(const unsigned char*, int) override {}
  // Sets the length together with the null result, so a caller that looks at the count first finds
  // 0 and not an uninitialised value.
  unsigned char* getByteStream(int* length) override {
    *length = 0;
    return nullptr;
  }
  void setEncoding(const unsigned short*) override {}
  const unsigned short* getEncoding() override { return nullptr; }
  void setCharacterStream(const unsigned short*, int) override {}
  const unsigned short* getCharacterStream(int* length) override {
    *length = 0;
    return nullptr;
  }
  int readByteChunk(int, unsigned char*) override { return 0; }
};

struct ForeignHolder : XmlDocument {
  void* getXmlDocumentImpl() override { return this; }
  // Keeps the same rule as the source above: no bytes and a length of 0.
  unsigned char* getDocumentBytes(const unsigned short*, int, int* length) override {
    *length = 0;
    return nullptr;
  }
  DOM::Document* getDocument() override { return nullptr; }
  SAX::Parser* getDocumentSAX() override { return nullptr; }
  SAX::InputSource* getDocumentInputSource() override { return nullptr; }
  int writeDocument(OutputStream*, const unsigned short*, int) override { return 0; }
  XmlWriter* getXmlWriter(OutputStream*) override { return nullptr; }
  void releaseXmlWriter() override {}
};

struct ForeignOutput : OutputStream {
  void* getOutputStreamImpl() override { return this; }
  // Counts close as a release too, so a destroy function that closed the stream before checking
  // its type would be noticed.
  void close() override { ++releases; }
  void flush() override {}
  int write(const unsigned char*, int) override { return 0; }
  int write(unsigned char) override { return 0; }
};

struct ForeignInput : InputStream {
  void* getInputStreamImpl() override { return this; }
  // Both close and destroy count, since either one would mean that a foreign stream had been
  // touched.
  void close() override { ++releases; }
  int read() override { return -1; }
  int read(unsigned char*, int, int) override { return 0; }
  long skip(long) override { return 0; }
  bool markSupported() override { return false; }
  int mark(int) override { return 0; }
  int reset() override { return 0; }
  void destroy() override { ++releases; }
};

// Has no release method to count, so a delete of this stack object is the failure that would show.
struct ForeignFilter : DriverFilter {
  void* getDriverFilterImpl() override { return this; }
  int passClass(const unicode*) override { return 0; }
  ClassFilter* getClassFilter(const unicode*) override { return nullptr; }
};

struct ForeignTrace : Trace {
  void* getTraceImpl() override { return this; }
  // Level 0 and the empty bodies below keep this object silent if something calls it.
  int getTraceLevel() override { return 0; }
  void pushIndent(int) override {}
  void popIndent() override {}
  void resetIndent() override {}
  void trace(const unsigned short*) override {}
  void trace(const unsigned short*, int) override {}
  void trace(const char*) override {}
  void trace(const char*, int) override {}
  void trace(DOM::Document*) override {}
  void trace(DOM::Document*, int) override {}
  void trace(XmlDocument*) override {}
  void trace(XmlDocument*, int) override {}
};

// A writer with the library's shared settings that is neither of its own
// writers.
struct ForeignWriter : WriterSettings {
  // Sharing the base class with the library's writers makes this the hard case: a check against
  // WriterSettings would accept it, so DOMWriter_destroy has to test for the concrete writer
  // types. There is no document to write, hence the null.
  ForeignWriter() : WriterSettings(nullptr) {}
  void* getXmlWriterImpl() override { return this; }
  int write() override { return 0; }
};

TEST(FactoryTypeCheck, DestroyFunctionsLeaveForeignObjectsAlone) {
  // The objects are destroyed again when the test's scope ends, so one already destroyed through a
  // factory function would go through its destructor twice.
  ForeignDocument document;
  ForeignParser parser;
  ForeignSource source;
  ForeignHolder holder;
  ForeignOutput output;
  ForeignInput input;
  ForeignFilter filter;
  ForeignTrace trace;
  ForeignWriter writer;
  // The counter is shared by the whole file, so it is set to zero right before the calls under
  // test.
  releases = 0;

  Document_destroyInstance(&document);
  Parser_destroy(&parser);
  InputSource_destroy(&source);
  XmlDocument_destroy(&holder);
  // The same output goes through both stream functions, because both accept any OutputStream and
  // have to make the check.
  FileOutputStream_destroy(&output);
  ByteArrayOutputStream_destroy(&output);
  FileInputStream_destroy(&input);
  DriverFilter_destroy(&filter);
  Trace_destroy(&trace);
  DOMWriter_destroy(&writer);

  // Covers close as well as destroy: the objects must not even have been closed.
  EXPECT_EQ(releases, 0);
}

// An object of the library that is of another kind than the function
// releases: the holder's DOM-to-SAX parser is not a parser of Parser_new and
// stays the holder's (ASan would see the second release otherwise).
TEST(FactoryTypeCheck, ParserDestroyLeavesTheLibrarysOtherParserAlone) {
  DOM::Document* dom = Document_new();
  ASSERT_NE(dom, nullptr);
  // Gives the document a root element, so the holder is built on a tree that is not empty.
  dom->appendChild(dom->createElement(reinterpret_cast<const unicode*>(u"qel")));
  XmlDocument* xml = XmlDocument_newFromDOM(dom);
  ASSERT_NE(xml, nullptr);
  // The holder hands out its own parser and remains the owner, so the caller must not release it.
  SAX::Parser* bridge = xml->getDocumentSAX();
  ASSERT_NE(bridge, nullptr);
  Parser_destroy(bridge);
  // Asking again must give the same parser, which shows that the holder did not replace it. That
  // it is still alive is put to the test when the holder releases it below.
  EXPECT_EQ(xml->getDocumentSAX(), bridge);
  // A holder made from an existing DOM does not take it over, so the test releases both: first the
  // holder, then the document it was made from.
  XmlDocument_destroy(xml);
  Document_destroyInstance(dom);
}

}  // namespace
