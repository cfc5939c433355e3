// A program outside the tree that hosts libvantix: parses a small document
// given in its source, adds an element through the DOM, writes the document
// back without a declaration and prints the bytes. Built against an installed
// libvantix by the install test.
#include <cstdio>
#include <cstring>

#include "vantix/vantix_factory.h"

namespace {

const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

}  // namespace

int main() {
  const char xml[] = "<qel dtdversion=\"1.0\"><input>caf\xc3\xa9 &amp; tea</input></qel>";
  const auto* input = reinterpret_cast<const unsigned char*>(xml);
  XmlDocument* holder =
      XmlDocument_newFromBytes(input, static_cast<int>(std::strlen(xml)), U(u"UTF-8"), 0);
  if (holder == nullptr) return 1;
  DOM::Document* dom = holder->getDocument();
  if (dom == nullptr || dom->getDocumentElement() == nullptr) return 2;
  dom->getDocumentElement()->appendChild(dom->createElement(U(u"output")));

  OutputStream* out = ByteArrayOutputStream_new(0, 0);
  XmlWriter* writer = DOMWriter_newToOutputStream(dom, out);
  if (out == nullptr || writer == nullptr) return 3;
  writer->setWriteDeclaration(0);
  int written = writer->write();
  DOMWriter_destroy(writer);

  int size = ByteArrayOutputStream_getDataSize(out);
  unsigned char bytes[256];
  int status = 4;
  if (written && size > 0 && size <= static_cast<int>(sizeof bytes)) {
    ByteArrayOutputStream_getBytes(out, bytes);
    std::fwrite(bytes, 1, static_cast<size_t>(size), stdout);
    std::fputc('\n', stdout);
    status = 0;
  }
  ByteArrayOutputStream_destroy(out);
  XmlDocument_destroy(holder);
  return status;
}
