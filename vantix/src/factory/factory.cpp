// The plain-function factory interface. The functions are called from C
// frames and from other libraries, so nothing is thrown out of them: a
// factory that cannot build its object (memory exhausted) returns null, and
// a destroy function swallows whatever a release might raise.
//
// Destroy functions find the concrete class with dynamic_cast rather than
// trusting the caller, so a stream handed to the wrong stream destroy
// function is still released correctly, and an object of a kind the function
// does not know (one this library did not make) is left alone instead of
// being deleted or destroyed as the wrong type.
#include "vantix/vantix_factory.h"

#include "vantix/dom_impl.h"
#include "vantix/dom_writer.h"
#include "vantix/sax_expat_parser.h"
#include "vantix/sax_impl.h"
#include "vantix/sax_writer.h"
#include "vantix/stream.h"

namespace {

// Runs make() and turns any exception into a null result.
template <class Make>
auto orNull(Make make) noexcept -> decltype(make()) {
  try {
    return make();
  } catch (DOM::DOMException* e) {
    e->destroy();
  } catch (SAX::SAXException* e) {
    e->destroy();
  } catch (...) {
  }
  return nullptr;
}

// Runs release() and drops any exception, so none leaves a destroy function.
template <class Release>
void quietly(Release release) noexcept {
  try {
    release();
  } catch (DOM::DOMException* e) {
    e->destroy();
  } catch (SAX::SAXException* e) {
    e->destroy();
  } catch (...) {
  }
}

// Deletes an output stream of this library by its concrete class.
void releaseOutputStream(OutputStream* stream) {
  if (stream == nullptr) return;
  if (auto* bytes = dynamic_cast<ByteArrayOutputStream*>(stream)) {
    delete bytes;
  } else if (auto* file = dynamic_cast<FileOutputStream*>(stream)) {
    delete file;
  }
}

}  // namespace

extern "C" {

DOM::Document* Document_new() {
  return orNull([] { return DocumentImpl::newDocument(); });
}

void Document_destroyInstance(DOM::Document* document) {
  auto* ours = dynamic_cast<DocumentImpl*>(document);
  if (ours == nullptr) return;
  quietly([ours] { ours->destroy(); });
}

SAX::Parser* Parser_new() {
  return orNull([]() -> SAX::Parser* { return new SAXexpatParser(); });
}

void Parser_destroy(SAX::Parser* parser) {
  if (parser == nullptr) return;
  quietly([parser] { delete dynamic_cast<SAXexpatParser*>(parser); });
}

SAX::InputSource* InputSource_new() {
  return orNull([]() -> SAX::InputSource* { return new InputSourceImpl(); });
}

void InputSource_destroy(SAX::InputSource* inputSource) {
  if (inputSource == nullptr) return;
  quietly([inputSource] { delete dynamic_cast<InputSourceImpl*>(inputSource); });
}

OutputStream* FileOutputStream_newFromName(const char* filename) {
  if (filename == nullptr) return nullptr;
  return orNull([filename]() -> OutputStream* {
    auto* stream = new FileOutputStream(filename);
    if (!stream->isFileOpen()) {
      delete stream;
      return nullptr;
    }
    return stream;
  });
}

OutputStream* FileOutputStream_newFromFILE(FILE* file) {
  if (file == nullptr) return nullptr;
  // When the allocation fails the constructor never runs, so the file is
  // still the caller's.
  return orNull([file]() -> OutputStream* { return new FileOutputStream(file); });
}

void FileOutputStream_destroy(OutputStream* outputStream) {
  quietly([outputStream] { releaseOutputStream(outputStream); });
}

InputStream* FileInputStream_newFromName(const char* filename) {
  return orNull([filename]() -> InputStream* { return new FileInputStream(filename); });
}

InputStream* FileInputStream_newFromFILE(FILE* file) {
  return orNull([file]() -> InputStream* { return new FileInputStream(file); });
}

void FileInputStream_destroy(InputStream* inputStream) {
  auto* file = dynamic_cast<FileInputStream*>(inputStream);
  if (file == nullptr) return;
  quietly([file] { file->destroy(); });
}

OutputStream* ByteArrayOutputStream_new(int initialSize, int growIncrement) {
  return orNull([initialSize, growIncrement]() -> OutputStream* {
    return new ByteArrayOutputStream(initialSize, growIncrement);
  });
}

int ByteArrayOutputStream_getDataSize(OutputStream* outputStream) {
  auto* bytes = dynamic_cast<ByteArrayOutputStream*>(outputStream);
  return bytes != nullptr ? bytes->getDataSize() : 0;
}

int ByteArrayOutputStream_getBytes(OutputStream* outputStream, unsigned char* buffer) {
  auto* bytes = dynamic_cast<ByteArrayOutputStream*>(outputStream);
  if (bytes == nullptr || buffer == nullptr) return 0;
  return bytes->getBytes(buffer);
}

void ByteArrayOutputStream_destroy(OutputStream* outputStream) {
  quietly([outputStream] { releaseOutputStream(outputStream); });
}

SAX::SAXException* SAXException_new(const unsigned short* message) {
  return orNull([message]() -> SAX::SAXException* { return new SAXExceptionImpl(message); });
}

SAX::SAXParseException* SAXParseException_new(const unsigned short* message) {
  return orNull([message]() -> SAX::SAXParseException* {
    return new SAXParseExceptionImpl(message);
  });
}

XmlWriter* DOMWriter_newToOutputStream(DOM::Node* node, OutputStream* outputStream) {
  return orNull([node, outputStream]() -> XmlWriter* { return new DOMWriter(node, outputStream); });
}

void DOMWriter_destroy(XmlWriter* writer) {
  if (writer == nullptr) return;
  quietly([writer] {
    if (auto* dom = dynamic_cast<DOMWriter*>(writer)) {
      delete dom;
    } else if (auto* sax = dynamic_cast<SAXWriter*>(writer)) {
      delete sax;
    }
  });
}

}  // extern "C"
