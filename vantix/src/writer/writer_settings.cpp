// The settings and the owned text writer, kept alike by the DOM and SAX
// writers.
#include "vantix/writer_settings.h"

#include "vantix/char_encoder.h"
#include "vantix/encoding_stream_writer.h"
#include "vantix/xml_util.h"
#include "writer/writer_text.h"

namespace vantix_writer {

namespace {
// Keeps the options as plain fields and creates the stream writer only when ensureWriter finds
// none. It builds that writer from outputStream, encoding and endian and marks it with
// weOwnWriter, which decides whether it is deleted here; a writer passed to the constructor is
// left alone. Changing the encoding drops an owned writer so that the next ensureWriter builds
// another.
constexpr Lit kUtf8(u"UTF-8");
}  // namespace

Writer* makeStreamWriter(OutputStream* stream, const unsigned short* encoding, int endian) {
  return new EncodingStreamWriter(stream, isEmpty(encoding) ? kUtf8.s : encoding, endian);
}

}  // namespace vantix_writer

namespace {
// A stored flag as the getters report it.
int flagValue(bool flag) { return flag ? 1 : 0; }
}  // namespace

WriterSettings::WriterSettings(Writer* w)
    : writer(w), outputStream(nullptr), weOwnWriter(false), declaration(true), encoding(nullptr),
      indent(false), standalone(false), doctypePublic(nullptr), doctypeSystem(nullptr),
      disableTextEscaping(false), endian(CharEncoder::defaultEndian()) {}

WriterSettings::~WriterSettings() {
  if (weOwnWriter) delete writer;
  delete[] encoding;
  delete[] doctypePublic;
  delete[] doctypeSystem;
}

bool WriterSettings::ensureWriter() {
  if (writer != nullptr) return true;
  if (outputStream == nullptr) return false;  // nowhere to write
  try {
    writer = vantix_writer::makeStreamWriter(outputStream, encoding, endian);
  } catch (UnsupportedEncodingException* e) {
    // The exception arrives as a pointer, so it is freed here. writer is still null, so a later
    // call tries again, for instance after setEncoding.
    delete e;
    return false;
  }
  weOwnWriter = true;
  return true;
}

int WriterSettings::getWriteDeclaration() { return flagValue(declaration); }
void WriterSettings::setWriteDeclaration(int flag) { declaration = flag != 0; }

const unsigned short* WriterSettings::getEncoding() {
  if (weOwnWriter && writer != nullptr) {
    // The cast relies on weOwnWriter being set only after makeStreamWriter, which builds an
    // EncodingStreamWriter. The stored field would still be null when UTF-8 was the default.
    return static_cast<EncodingStreamWriter*>(writer)->getEncoding();
  }
  return encoding;
}

void WriterSettings::setEncoding(const unsigned short* name) {
  // Copied before the delete below, since name may be the pointer getEncoding took from the owned
  // writer.
  XMLUtil::dupString(encoding, name);
  if (weOwnWriter) {
    delete writer;
    writer = nullptr;
    weOwnWriter = false;
  }
}

int WriterSettings::getEndian() { return endian; }

void WriterSettings::setEndian(int e) {
  endian = e;
  // Unlike a new encoding, this keeps the owned writer.
  if (weOwnWriter && writer != nullptr) static_cast<EncodingStreamWriter*>(writer)->setEndian(e);
}

int WriterSettings::getIndent() { return flagValue(indent); }
void WriterSettings::setIndent(int flag) { indent = flag != 0; }
int WriterSettings::getStandalone() { return flagValue(standalone); }
void WriterSettings::setStandalone(int flag) { standalone = flag != 0; }
const unsigned short* WriterSettings::getDoctypePublic() { return doctypePublic; }
void WriterSettings::setDoctypePublic(const unsigned short* id) { XMLUtil::dupString(doctypePublic, id); }
const unsigned short* WriterSettings::getDoctypeSystem() { return doctypeSystem; }
// Stored unchecked; writeDoctypeText refuses an identifier holding both kinds of quote. Null
// clears it.
void WriterSettings::setDoctypeSystem(const unsigned short* id) { XMLUtil::dupString(doctypeSystem, id); }
int WriterSettings::getDisableTextEscaping() { return flagValue(disableTextEscaping); }
void WriterSettings::setDisableTextEscaping(int flag) { disableTextEscaping = flag != 0; }
