// The engine connection's decoder and encoder with every allocation failing
// in turn (warm and on fresh threads): a run ends in a thrown error with
// everything released, or gives the whole message or tree. And the decoder's
// work on an element of a million empty attributes, counted in allocations:
// its attribute buffer grows geometrically.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "conn/conn_test_support.h"
#include "rvtx/wire_format.h"
#include "testsupport/alloc_fail.h"
#include "vantix/dom_impl.h"
#include "vantix/dom_writer.h"
#include "vantix/error_code.h"
#include "vantix/sax_to_dom.h"
#include "vantix/stream.h"
#include "vantix/xml_document.h"

namespace af = testsupport::allocfail;

namespace {

using conntest::MemoryStream;
using Bytes = std::vector<unsigned char>;

const unsigned short kUTF8[] = {'U', 'T', 'F', '-', '8', 0};

// What the engine sends most: an event document, with non-ASCII text, a
// character beyond 16 bits, a processing instruction and empty values.
const char kEvent[] =
    "<qel><input><add class-name=\"User\" event-id=\"0\" src-dn=\"\\T\\U\\M\xC3\xBCller\">"
    "<add-attr attr-name=\"Surname\"><value>M\xC3\xBCller \xF0\x9F\x98\x80</value></add-attr>"
    "<add-attr attr-name=\"empty\"><value/></add-attr><?trace data?></add></input></qel>";

// What a run made: the bytes, and whether it reported success.
struct Made {
  bool ok = false;
  Bytes bytes;
  bool operator==(const Made& other) const { return ok == other.ok && bytes == other.bytes; }
};

struct ReleaseDocument {
  void operator()(DOM::Document* d) const { d->destroy(); }
};
typedef std::unique_ptr<DOM::Document, ReleaseDocument> DocumentHolder;

// The message SendDocumentHandler makes of a DOM tree (length included).
Made encode(DOM::Document* document) {
  Made made;
  try {
    XmlDocumentImpl holder(document);
    SendDocumentHandler encoder(CONNECTION_SUBSCRIBER_EXECUTE, nullptr);
    SAX::Parser* parser = holder.getDocumentSAX();
    parser->setDocumentHandler(&encoder);
    SAX::SAXException* e = nullptr;
    try {
      e = parser->parse(holder.getDocumentInputSource());
    } catch (...) {
      parser->setDocumentHandler(nullptr);
      throw;
    }
    parser->setDocumentHandler(nullptr);
    if (e) {
      e->destroy();
      return made;
    }
    encoder.finish();
    int length = 0;
    const unsigned char* bytes = encoder.getMessage(length);
    if (!bytes) return made;
    made.bytes.assign(bytes, bytes + length);
    made.ok = true;
  } catch (runtime_error_code&) {
  } catch (std::bad_alloc&) {
  }
  return made;
}

// A message body decoded into a DOM tree, the tree written as UTF-8.
Made decode(const Bytes& body) {
  Made made;
  try {
    DocumentHolder document(DocumentImpl::newDocument());
    {
      StreamHolder stream(new MemoryStream(body, 61));  // refills mid-form
      SAXtoDOM builder(document.get());
      ReceiveDocumentHandler parser(stream.get());
      parser.setDataSize(static_cast<uint32_t>(body.size()));
      parser.setDocumentHandler(&builder);
      parser.parse(nullptr);
    }
    ByteArrayOutputStream out;
    DOMWriter writer(document.get(), &out);
    writer.setEncoding(kUTF8);
    if (!writer.write()) return made;
    int length = 0;
    const unsigned char* bytes = out.getBytes(&length);
    made.bytes.assign(bytes, bytes + length);
    made.ok = true;
  } catch (runtime_error_code&) {
  } catch (std::bad_alloc&) {
  } catch (DOM::DOMException* e) {
    e->destroy();
  }
  return made;
}

// The tree of a document, held by a holder (which keeps it).
std::unique_ptr<XmlDocumentImpl> parsed(const char* xml) {
  std::unique_ptr<XmlDocumentImpl> holder(new XmlDocumentImpl(
      reinterpret_cast<const unsigned char*>(xml),
      static_cast<int>(std::char_traits<char>::length(xml)), kUTF8, 0));
  if (!holder->getDocument()) holder.reset();
  return holder;
}

TEST(WireAllocationFailure, Encoder) {
  std::unique_ptr<XmlDocumentImpl> holder = parsed(kEvent);
  ASSERT_TRUE(holder);
  DOM::Document* document = holder->getDocument();
  af::expectCleanUnderEveryFailure([&] { return encode(document); });
}

TEST(WireAllocationFailure, DecoderIntoATree) {
  std::unique_ptr<XmlDocumentImpl> holder = parsed(kEvent);
  ASSERT_TRUE(holder);
  const Made message = encode(holder->getDocument());
  ASSERT_TRUE(message.ok);
  const Bytes body(message.bytes.begin() + 4, message.bytes.end());
  af::expectCleanUnderEveryFailure([&] { return decode(body); });
}

// An element of a million empty attributes (two bytes each): decoding it
// allocates a few dozen times, not twice per attribute.
TEST(WireDecoder, AMillionEmptyAttributesTakeFewAllocations) {
  const uint32_t count = 1000000;
  Bytes body = {CONNECTION_SUBSCRIBER_EXECUTE, START_DOCUMENT, START_ELEMENT, 1, 'a'};
  unsigned char form[WireFormat::kMaxCountBytes];
  const int n = WireFormat::encodeCount(count, form);
  body.insert(body.end(), form, form + n);
  body.resize(body.size() + 2 * count, 0);
  body.insert(body.end(), {END_ELEMENT, 1, 'a', END_DOCUMENT});

  struct Length : conntest::RecordingHandler {
    SAX::SAXException* startElement(const unsigned short*, SAX::AttributeList* atts) override {
      length = atts->getLength();
      return nullptr;
    }
    SAX::SAXException* endElement(const unsigned short*) override { return nullptr; }
    int length = 0;
  } handler;
  StreamHolder stream(new MemoryStream(body));
  ReceiveDocumentHandler parser(stream.get());
  parser.setDataSize(static_cast<uint32_t>(body.size()));
  parser.setDocumentHandler(&handler);
  af::arm(UINT64_MAX);  // counts, never fails
  parser.parse(nullptr);
  const uint64_t allocations = af::counted();
  af::disarm();
  EXPECT_EQ(static_cast<int>(count), handler.length);
  EXPECT_LT(allocations, 200u);
}

}  // namespace
