// The plain-function factory: each factory and destroy pair, the stream edge
// cases (missing folder, missing file, buffer defaults), and destroy
// functions that take null or a stream of the other kind.
#include "vantix/vantix_factory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "testsupport/temp_dir.h"
#include "vantix/sax_impl.h"
#include "vantix/trace_hooks.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Both types are 16 bits wide but distinct in C++, hence the cast. Nothing is copied, so the
// result lives only as long as the text passed in.
const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// A null pointer becomes a visible "<null>", so a missing text fails the comparison with a
// readable message instead of crashing in the string constructor.
std::u16string text(const unsigned short* s) {
  return s == nullptr ? u"<null>" : std::u16string(reinterpret_cast<const char16_t*>(s));
}

Bytes fileBytes(const std::string& path) {
  const std::string bytes = testsupport::readFile(path);
  return Bytes(bytes.begin(), bytes.end());
}

// getBytes is given no length, so the vector must first be sized from getDataSize. It is then cut
// to the count that getBytes reports, and a count of zero or less gives an empty result.
Bytes bufferBytes(OutputStream* s) {
  Bytes out(static_cast<size_t>(ByteArrayOutputStream_getDataSize(s)));
  int n = ByteArrayOutputStream_getBytes(s, out.data());
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

Bytes asBytes(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Reads the capacity and growth step of a byte buffer stream.
struct BufferShape : ByteArrayOutputStream {
  // Naming the field as &BufferShape::size satisfies the access rules for an inherited protected
  // member, yet the result is a pointer to a member of the base class. It can therefore be applied
  // to a stream that is no BufferShape. Pass only byte buffer streams: for another kind the
  // dynamic_cast gives null.
  static int capacity(OutputStream* s) {
    return dynamic_cast<ByteArrayOutputStream*>(s)->*(&BufferShape::size);
  }
  static int increment(OutputStream* s) {
    return dynamic_cast<ByteArrayOutputStream*>(s)->*(&BufferShape::growIncrement);
  }
};

TEST(Factory, DestroyFunctionsIgnoreNull) {
  // These calls return nothing to compare; the test passes when they come back without a crash.
  Document_destroyInstance(nullptr);
  Parser_destroy(nullptr);
  InputSource_destroy(nullptr);
  FileOutputStream_destroy(nullptr);
  FileInputStream_destroy(nullptr);
  ByteArrayOutputStream_destroy(nullptr);
  DOMWriter_destroy(nullptr);
  XmlDocument_destroy(nullptr);
  DriverFilter_destroy(nullptr);
  Trace_destroy(nullptr);
  EXPECT_EQ(ByteArrayOutputStream_getDataSize(nullptr), 0);
  unsigned char b[4];
  EXPECT_EQ(ByteArrayOutputStream_getBytes(nullptr, b), 0);
}

TEST(Factory, DocumentBuildsATreeAndReleasesIt) {
  DOM::Document* doc = Document_new();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->getNodeType(), DOM::DOCUMENT_NODE);
  EXPECT_EQ(doc->getFirstChild(), nullptr);
  // createElement only makes the node. It joins the tree through appendChild, which is what lets
  // the release of the document cover it.
  DOM::Element* root = doc->createElement(U(u"qel"));
  ASSERT_NE(root, nullptr);
  doc->appendChild(root);
  root->appendChild(doc->createElement(U(u"input")));
  EXPECT_EQ(text(doc->getDocumentElement()->getFirstChild()->getNodeName()), u"input");
  Document_destroyInstance(doc);  // takes the tree (ASan sees any leak)
}

// Counts element starts.
class ElementCounter : public SAX::DocumentHandler {
 public:
  // The handler methods that can report an error all return null, so an error from parse comes
  // from the parser and not from this counter.
  int elements = 0;
  void* getDocumentHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator*) override {}
  SAX::SAXException* startDocument() override { return nullptr; }
  SAX::SAXException* endDocument() override { return nullptr; }
  SAX::SAXException* startElement(const unsigned short*, SAX::AttributeList*) override {
    ++elements;
    return nullptr;
  }
  SAX::SAXException* endElement(const unsigned short*) override { return nullptr; }
  SAX::SAXException* characters(const unsigned short*, int, int) override { return nullptr; }
  SAX::SAXException* ignorableWhitespace(const unsigned short*, int, int) override {
    return nullptr;
  }
  SAX::SAXException* processingInstruction(const unsigned short*,
                                           const unsigned short*) override {
    return nullptr;
  }
  SAX::SAXException* comment(const unsigned short*) override { return nullptr; }
  int enableExceptions(int) override { return 0; }
};

// A parser and an input source from the factory parse a document together;
// a malformed one gives a parse error that belongs to the caller.
TEST(Factory, ParserAndInputSourceParse) {
  // The malformed text still counts 2 elements: both start tags are reported before the parser
  // meets </qel> where </input> is due.
  const struct {
    const char* xml;
    bool ok;
    int elements;
  } cases[] = {{"<qel><input/></qel>", true, 2}, {"<qel><input></qel>", false, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    SAX::Parser* parser = Parser_new();
    SAX::InputSource* source = InputSource_new();
    ASSERT_NE(parser, nullptr);
    ASSERT_NE(source, nullptr);
    // A fresh counter in each round starts at 0, and it goes out of scope after the parser that
    // points to it has been destroyed.
    ElementCounter counter;
    parser->setDocumentHandler(&counter);
    // The length leaves out the final zero of the literal: 19 bytes for the first text, 18 for the
    // second.
    source->setByteStream(reinterpret_cast<const unsigned char*>(c.xml),
                          static_cast<int>(std::strlen(c.xml)));
    SAX::SAXException* error = parser->parse(source);
    EXPECT_EQ(error == nullptr, c.ok);
    EXPECT_EQ(counter.elements, c.elements);
    if (error != nullptr) {
      EXPECT_NE(dynamic_cast<SAX::SAXParseException*>(error), nullptr);
      error->destroy();
    }
    InputSource_destroy(source);
    Parser_destroy(parser);
  }
}

TEST(Factory, FileOutputStreamFromName) {
  testsupport::TempDir scratch("factory");
  const std::string good = scratch.file("out.bin");
  // The folder is never created, so the open has to fail, and the checks at the end show that the
  // factory did not create it either.
  const std::string missingFolder = scratch.file("no_such_folder") + "/out.bin";
  const struct {
    const char* name;
    bool opens;
  } cases[] = {{good.c_str(), true}, {missingFolder.c_str(), false}, {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "null");
    // A failed open gives a null stream here, unlike the input side, where a stream is returned
    // and reads as ended.
    OutputStream* s = FileOutputStream_newFromName(c.name);
    EXPECT_EQ(s != nullptr, c.opens);
    if (s == nullptr) continue;
    EXPECT_EQ(s->write(reinterpret_cast<const unsigned char*>("abc"), 3), 3);
    // The cast picks the single-byte overload, which returns the number of bytes written, 1, and
    // not the byte itself.
    EXPECT_EQ(s->write(static_cast<unsigned char>('d')), 1);
    FileOutputStream_destroy(s);  // closes, so everything is on disk
    EXPECT_EQ(fileBytes(c.name), asBytes("abcd"));
  }
  // Nothing was left behind for the failed open.
  EXPECT_NE(access(missingFolder.c_str(), F_OK), 0);
  EXPECT_NE(access(scratch.file("no_such_folder").c_str(), F_OK), 0);
}

// The stream takes over a file and closes it: after destroy the read end of
// a pipe sees the end.
TEST(Factory, FileOutputStreamFromFILEClosesIt) {
  EXPECT_EQ(FileOutputStream_newFromFILE(nullptr), nullptr);
  // A pipe reports its end only once the last write descriptor is closed, so the read end shows
  // whether the stream closed the file it was given.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // If the write end were still open, the second read would return -1 at once instead of blocking,
  // and the expected 0 would not match.
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);  // a stream left open fails, never hangs
  FILE* w = fdopen(fds[1], "wb");
  ASSERT_NE(w, nullptr);
  OutputStream* s = FileOutputStream_newFromFILE(w);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->write(reinterpret_cast<const unsigned char*>("xy"), 2), 2);
  // The two bytes may wait in the stdio buffer until the file is closed, so the pipe is read only
  // after this call.
  FileOutputStream_destroy(s);
  char buf[8];
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 2);
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 0);  // the end: the stream closed the file
  // Only the read end is left to close. The write descriptor went with the FILE, and closing it
  // again could hit a number that has been reused.
  close(fds[0]);
}

TEST(Factory, FileInputStream) {
  testsupport::TempDir scratch("factory");
  const std::string present = scratch.file("in.bin");
  {
    FILE* f = std::fopen(present.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hi", f);
    // Closing puts the two bytes on disk; before that the stream under test could find an empty
    // file.
    std::fclose(f);
  }
  const std::string missing = scratch.file("missing.bin");
  // -1 stands for the end of the data and also for a file that could not be opened, so a caller
  // cannot tell the two apart by reading.
  const struct {
    const char* name;
    std::vector<int> reads;
  } cases[] = {{present.c_str(), {'h', 'i', -1}}, {missing.c_str(), {-1, -1}}, {nullptr, {-1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "null");
    InputStream* s = FileInputStream_newFromName(c.name);
    ASSERT_NE(s, nullptr);  // returned even when the file cannot be opened
    for (int expected : c.reads) EXPECT_EQ(s->read(), expected);
    FileInputStream_destroy(s);
  }
  // Asking to read a missing file must not create it.
  EXPECT_NE(access(missing.c_str(), F_OK), 0);

  FILE* f = std::fopen(present.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  InputStream* s = FileInputStream_newFromFILE(f);
  ASSERT_NE(s, nullptr);
  unsigned char buf[4] = {};
  // Asks for up to 3 bytes from index 1, which just fits the 4-byte buffer. The file holds 2, so
  // the result is 2 and buf[1] and buf[2] are filled.
  EXPECT_EQ(s->read(buf, 1, 3), 2);
  EXPECT_EQ(buf[1], 'h');
  EXPECT_EQ(buf[2], 'i');
  FileInputStream_destroy(s);  // closes f (ASan/valgrind see a leak otherwise)

  // A null FILE still gives a stream, one that is at its end from the start, whereas
  // FileOutputStream_newFromFILE answers null. The caller has to destroy it like any other.
  InputStream* none = FileInputStream_newFromFILE(nullptr);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->read(), -1);
  FileInputStream_destroy(none);
}

TEST(Factory, ByteArrayOutputStreamShapes) {
  // An initial size of 0 selects 4096. An increment of 0 selects half the capacity, so 4096 gives
  // 2048 and 100 gives 50, but at least 1: half of 1 rounds down to 0, and a step of 0 would add
  // no room. An explicit increment such as 10 is kept.
  const struct {
    int initial, increment;
    int capacity, step;
  } cases[] = {{0, 0, 4096, 2048}, {100, 0, 100, 50}, {100, 10, 100, 10}, {1, 0, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.initial) + "/" + std::to_string(c.increment));
    OutputStream* s = ByteArrayOutputStream_new(c.initial, c.increment);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(BufferShape::capacity(s), c.capacity);
    EXPECT_EQ(BufferShape::increment(s), c.step);
    EXPECT_EQ(ByteArrayOutputStream_getDataSize(s), 0);
    ByteArrayOutputStream_destroy(s);
  }
}

// Data written through the interface comes back through getDataSize and
// getBytes, also past the first growth of the buffer.
TEST(Factory, ByteArrayOutputStreamCollects) {
  // The 304 bytes written below do not fit in 4, so the buffer has to grow and keep what it
  // already holds.
  OutputStream* s = ByteArrayOutputStream_new(4, 0);
  ASSERT_NE(s, nullptr);
  Bytes expected;
  for (int i = 0; i < 300; ++i) {
    // 13 is odd, so the first 256 values of i produce each byte value once, zero and those above
    // 127 included. For example, i = 20 gives 260, stored as 4.
    unsigned char b = static_cast<unsigned char>(i * 13);
    EXPECT_EQ(s->write(b), 1);
    expected.push_back(b);
  }
  EXPECT_EQ(s->write(reinterpret_cast<const unsigned char*>("tail"), 4), 4);
  for (char ch : std::string("tail")) expected.push_back(static_cast<unsigned char>(ch));
  EXPECT_EQ(ByteArrayOutputStream_getDataSize(s), 304);
  EXPECT_EQ(bufferBytes(s), expected);
  // A null target copies nothing and gives 0, not the size needed; getDataSize is the call for
  // that.
  EXPECT_EQ(ByteArrayOutputStream_getBytes(s, nullptr), 0);
  s->close();  // discards the data
  EXPECT_EQ(ByteArrayOutputStream_getDataSize(s), 0);
  ByteArrayOutputStream_destroy(s);
}

// A stream handed to the other kind's destroy function is still released by
// its own class (ASan reports a mismatched delete otherwise), and the byte
// buffer queries answer 0 for a file stream.
TEST(Factory, StreamDestroyFunctionsReleaseEitherKind) {
  testsupport::TempDir scratch("factory");
  const std::string path = scratch.file("cross.bin");
  OutputStream* file = FileOutputStream_newFromName(path.c_str());
  ASSERT_NE(file, nullptr);
  // Gives the file some content, so that reading it back later shows whether the release wrote out
  // and closed it.
  file->write(reinterpret_cast<const unsigned char*>("z"), 1);
  EXPECT_EQ(ByteArrayOutputStream_getDataSize(file), 0);
  unsigned char b[4];
  EXPECT_EQ(ByteArrayOutputStream_getBytes(file, b), 0);
  ByteArrayOutputStream_destroy(file);
  EXPECT_EQ(fileBytes(path), asBytes("z"));  // closed by its own destructor

  OutputStream* buffer = ByteArrayOutputStream_new(0, 0);
  ASSERT_NE(buffer, nullptr);
  buffer->write(reinterpret_cast<const unsigned char*>("q"), 1);
  FileOutputStream_destroy(buffer);
}

TEST(Factory, SAXErrorObjectsCopyTheirMessage) {
  // An array and not a pointer to a literal, because the text is changed below.
  char16_t message[] = u"bad input";
  SAX::SAXException* plain = SAXException_new(U(message));
  SAX::SAXParseException* parse = SAXParseException_new(U(message));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(parse, nullptr);
  message[0] = u'X';  // the objects hold copies
  EXPECT_EQ(text(plain->getMessage()), u"bad input");
  EXPECT_EQ(text(parse->getMessage()), u"bad input");
  // Built from a message alone, the error has no position to offer, so callers must check for null
  // before using the locator.
  EXPECT_EQ(parse->getLocator(), nullptr);
  // The parse error is also reachable as a plain error object.
  SAX::SAXException* asPlain = parse;
  EXPECT_EQ(text(asPlain->getMessage()), u"bad input");
  plain->destroy();
  // asPlain and parse are the same object, released once and through the base type, so destroy has
  // to free the whole parse error.
  asPlain->destroy();

  SAX::SAXException* empty = SAXException_new(nullptr);
  SAX::SAXParseException* emptyParse = SAXParseException_new(nullptr);
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(emptyParse, nullptr);
  // A null message stays null and is not turned into an empty string.
  EXPECT_EQ(empty->getMessage(), nullptr);
  EXPECT_EQ(emptyParse->getMessage(), nullptr);
  empty->destroy();
  emptyParse->destroy();
}

TEST(Factory, DOMWriterWritesToAStream) {
  DOM::Document* doc = Document_new();
  ASSERT_NE(doc, nullptr);
  DOM::Element* root = doc->createElement(U(u"qel"));
  doc->appendChild(root);
  root->setAttribute(U(u"dtdversion"), U(u"1.0"));

  OutputStream* out = ByteArrayOutputStream_new(0, 0);
  XmlWriter* w = DOMWriter_newToOutputStream(doc, out);
  ASSERT_NE(w, nullptr);
  // Without the XML declaration the output begins with the root element, which the prefix check
  // below relies on.
  w->setWriteDeclaration(0);
  EXPECT_EQ(w->write(), 1);
  // Read while the writer still exists: write has to hand its output to the stream itself and not
  // leave it to the destroy call.
  const Bytes bytes = bufferBytes(out);
  const std::string written(bytes.begin(), bytes.end());
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // test. How the empty element is closed is left open.
  EXPECT_EQ(written.rfind("<qel dtdversion=\"1.0\"", 0), 0u) << written;
  DOMWriter_destroy(w);  // before the stream it writes to
  ByteArrayOutputStream_destroy(out);

  // A writer without a stream can be made, but its write reports failure with 0, where the one
  // above returned 1. It still has to be destroyed.
  XmlWriter* nowhere = DOMWriter_newToOutputStream(doc, nullptr);
  ASSERT_NE(nowhere, nullptr);
  EXPECT_EQ(nowhere->write(), 0);
  DOMWriter_destroy(nowhere);
  // Goes last, after both writers that were made from this document.
  Document_destroyInstance(doc);
}

// Holders, filters and trace objects from their own areas, reached through
// the one header.
int traceInits = 0;
int traceStops = 0;
// Level 0 turns tracing off for the test, and the null context fits hooks that keep their counts
// in globals.
void countInit(int& level, void*& context) {
  ++traceInits;
  level = 0;
  context = nullptr;
}
void ignoreLine(const char*, void*) {}
void countStop(void*) { ++traceStops; }

TEST(Factory, OtherPairsThroughTheOneHeader) {
  const char xml[] = "<qel/>";
  // The 6 is the length of the text without its final zero; sizeof xml would be 7.
  XmlDocument* holder = XmlDocument_newFromBytes(reinterpret_cast<const unsigned char*>(xml),
                                                 6, U(u"UTF-8"), 1);
  ASSERT_NE(holder, nullptr);
  // The document stays with the holder: it is read before the holder is destroyed and not released
  // separately.
  DOM::Document* parsed = holder->getDocument();
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(text(parsed->getDocumentElement()->getTagName()), u"qel");
  XmlDocument_destroy(holder);

  DriverFilter* filter = DriverFilter_new(nullptr);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->passClass(U(u"User")), 0);
  DriverFilter_destroy(filter);

  // The hooks must be in place before Trace_new, since the init count is expected to be 1 as soon
  // as it returns.
  plat_setTraceHooks(countInit, ignoreLine, countStop);
  Trace* trace = Trace_new("factory");
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(traceInits, 1);
  trace->trace("not traced at level 0");
  Trace_destroy(trace);
  EXPECT_EQ(traceStops, 1);
  // Puts the hooks back to null, so that trace objects made by later tests do not call these
  // counters.
  plat_setTraceHooks(nullptr, nullptr, nullptr);
}

TEST(Factory, ConversionsThroughTheOneHeader) {
  const unsigned char man[] = {'M', 'a', 'n'};
  // Three bytes are 24 bits, which split into four groups of 6, so "Man" becomes the four
  // characters "TWFu" with no padding.
  unicode* encoded = Base64Codec_encode(man, 0, 3);
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(text(encoded), u"TWFu");
  // Starts at a value that no successful decode gives, so a length that was not set is noticed.
  // The ASSERT then stops the test before memcmp could read a failed result.
  int n = -1;
  unsigned char* decoded = Base64Codec_decode(encoded, &n);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(std::memcmp(decoded, man, 3), 0);
  Base64Codec_decodeFree(decoded);
  Base64Codec_encodeFree(encoded);

  // U+00E9 is binary 00011 101001. UTF-8 puts the high bits behind the prefix C0, giving C3, and
  // the low six behind 80, giving A9.
  char* utf8 = UTFConverter_16to8(U(u"\u00e9"));
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8, "\xC3\xA9");
  unicode* back = UTFConverter_8to16(utf8);
  EXPECT_EQ(text(back), u"\u00e9");
  // One free function takes the results of both directions, while the codec above has a separate
  // one for each.
  UTFConverter_free(back);
  UTFConverter_free(utf8);
}

}  // namespace
