// The settings and the owned text writer, kept alike by the DOM and SAX
// writers.
#include "vantix/xml_util.h"
#include "writer/writer_text.h"

namespace vantix_writer {

namespace {
constexpr Lit kUtf8(u"UTF-8");
}  // namespace

const unsigned short* currentEncoding(Writer* writer, bool owned, const unsigned short* stored) {
  if (owned && writer != nullptr) return static_cast<EncodingStreamWriter*>(writer)->getEncoding();
  return stored;
}

void changeEncoding(unsigned short*& stored, Writer*& writer, bool& owned,
                    const unsigned short* name) {
  XMLUtil::dupString(stored, name);
  if (owned) {
    delete writer;
    writer = nullptr;
    owned = false;
  }
}

void changeEndian(int& endian, Writer* writer, bool owned, int value) {
  endian = value;
  if (owned && writer != nullptr) static_cast<EncodingStreamWriter*>(writer)->setEndian(value);
}

Writer* makeStreamWriter(OutputStream* stream, const unsigned short* encoding, int endian) {
  return new EncodingStreamWriter(stream, isEmpty(encoding) ? kUtf8.s : encoding, endian);
}

bool ensureWriter(Writer*& writer, bool& owned, OutputStream* stream,
                  const unsigned short* encoding, int endian) {
  if (writer != nullptr) return true;
  if (stream == nullptr) return false;  // nowhere to write
  try {
    writer = makeStreamWriter(stream, encoding, endian);
  } catch (UnsupportedEncodingException* e) {
    delete e;
    return false;
  }
  owned = true;
  return true;
}

}  // namespace vantix_writer
