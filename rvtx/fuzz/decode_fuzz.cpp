// Fuzz target of the message decoder: the input's first byte picks how many
// bytes each stream read hands out, the rest is one message body (its N is
// the body's size). The body is decoded into a DOM document as the receiver
// thread does it; a malformed body must end in runtime_error_code, never in
// a crash, an overrun or a read beyond the body.
//
// A body that decodes is encoded again and decoded once more: the second
// encoding must equal the first (decoding and encoding reach a fixed point).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "rvtx/stream_interface.h"
#include "rvtx/wire_format.h"
#include "vantix/dom_impl.h"
#include "vantix/error_code.h"
#include "vantix/sax_to_dom.h"
#include "vantix/xml_document.h"

namespace {

// Bytes in memory, handed out at most `chunk` at a time.
class MemoryStream : public StreamInterface {
 public:
  MemoryStream(const uint8_t* data, size_t size, int chunk)
      : data(data), size(size), chunk(chunk) {}
  int init(const char*) override { return 0; }
  char* getDescription(char* buf) const override {
    buf[0] = 0;
    return buf;
  }
  int connect() override { return 0; }
  int disconnect() override { return 0; }
  bool isConnected() const override { return true; }
  int read(void* buf, int want, int& count) override {
    size_t n = size - pos;
    if (n > static_cast<size_t>(want)) n = static_cast<size_t>(want);
    if (n > static_cast<size_t>(chunk)) n = static_cast<size_t>(chunk);
    memcpy(buf, data + pos, n);
    pos += n;
    count = static_cast<int>(n);
    return 0;
  }
  int write(const void*, int n, int& count) override {
    count = n;
    return 0;
  }
  bool wasInterrupted(int) override { return false; }
  bool isConfigError(int) override { return false; }
  int getErrorText(int, char* buf, int n) override {
    if (buf && n > 0) buf[0] = 0;
    return 0;
  }
  void destroy() override { delete this; }

  size_t pos = 0;

 private:
  const uint8_t* data;
  size_t size;
  int chunk;
};

// Decodes one body into a new DOM document; null when it is refused.
DOM::Document* decode(const uint8_t* body, size_t size, int chunk) {
  if (size == 0 || size > 0xFFFFFFFFu) return nullptr;
  MemoryStream* stream = new MemoryStream(body, size, chunk);
  DOM::Document* dom = DocumentImpl::newDocument();
  bool ok = false;
  try {
    SAXtoDOM builder(dom);
    ReceiveDocumentHandler parser(stream);
    parser.setDataSize(static_cast<uint32_t>(size));
    parser.setDocumentHandler(&builder);
    parser.parse(nullptr);
    ok = true;
  } catch (runtime_error_code&) {
  }
  if (stream->pos > size) __builtin_trap();
  stream->destroy();
  if (!ok) {
    dom->destroy();
    return nullptr;
  }
  return dom;
}

// The message body (without its length) that the encoder makes of a tree;
// empty when the encoder refuses it.
std::vector<uint8_t> encode(DOM::Document* dom) {
  std::vector<uint8_t> out;
  XmlDocument* doc = XmlDocument_newFromDOM(dom);
  SendDocumentHandler encoder(CONNECTION_SUBSCRIBER_EXECUTE, nullptr);
  SAX::Parser* parser = doc->getDocumentSAX();
  parser->setDocumentHandler(&encoder);
  SAX::SAXException* e = nullptr;
  try {
    e = parser->parse(doc->getDocumentInputSource());
  } catch (SAX::SAXException* thrown) {
    e = thrown;
  }
  parser->setDocumentHandler(nullptr);
  if (e) {
    e->destroy();
  } else {
    try {
      encoder.finish();
      int length = 0;
      const unsigned char* m = encoder.getMessage(length);
      if (m && length > 4) out.assign(m + 4, m + length);
    } catch (runtime_error_code&) {
    }
  }
  XmlDocument_destroy(doc);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int chunk = data[0] % 17;
  if (chunk == 0) chunk = 1 << 20;
  DOM::Document* dom = decode(data + 1, size - 1, chunk);
  if (!dom) return 0;
  std::vector<uint8_t> first = encode(dom);
  dom->destroy();
  if (first.empty()) return 0;
  DOM::Document* again = decode(first.data(), first.size(), chunk);
  if (!again) __builtin_trap();  // what the encoder writes, the decoder must read
  std::vector<uint8_t> second = encode(again);
  again->destroy();
  if (second != first) __builtin_trap();
  return 0;
}
