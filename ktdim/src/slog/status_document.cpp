// The status document a report sends to the status-log module: the
// vocabulary's output document with one "status" element, written without a
// declaration, indented, in US-ASCII, and handed over with a zero byte after
// it.
#include <cstring>
#include <vector>

#include "common/text.h"
#include "dirapi/names.h"
#include "misc/misc.h"
#include "slog/slog_internal.h"
#include "slog/status_log.h"
#include "vantix/char_encoder.h"
#include "vantix/qel_dtd.h"
#include "vantix/vantix_factory.h"

namespace {

using ktdim::ustring;

constexpr ktdim::Text16 kApplication{u"Vantix"};
constexpr ktdim::Text16 kComponent{u"Engine"};
constexpr ktdim::Text16 kEncoding{u"US-ASCII"};

// Releases a document made by QelDtd_newOutputDocument.
struct DocumentHolder {
  // Null until createStatusDocument has an output element. From then on each of its early returns
  // releases the document together with the elements already appended to it.
  DOM::Document* document = nullptr;
  ~DocumentHolder() {
    if (document != nullptr) document->destroy();
  }
};

// Appends <name>text</name> to parent; false when a step failed.
bool addChild(DOM::Document* document, DOM::Element* parent, const unicode* name, const unicode* text) {
  DOM::Element* element = document->createElement(name);
  if (element == nullptr) return false;
  // Until the append succeeds the element belongs to no parent, so releasing the document would
  // not reach it and it has to be destroyed here. The text node below follows the same rule.
  if (parent->appendChild(element) == nullptr) {
    element->destroy();
    return false;
  }
  DOM::Text* node = document->createTextNode(text, 0, static_cast<int>(DSunilen(text)));
  // On this return the element stays in `parent` without its text. The caller gives the whole
  // document up, so nothing has to be taken out again.
  if (node == nullptr) return false;
  if (element->appendChild(node) == nullptr) {
    node->destroy();
    return false;
  }
  return true;
}

// The Driver Set's module name.
bool driverSetModuleName(ustring* name) {
  uint32_t setID = DDS_NO_ID;
  // The ID starts as DDS_NO_ID, so a call that succeeds without finding a Driver Set still counts
  // as unknown.
  if (MISCGetDriverSetID(&setID) != 0 || setID == DDS_NO_ID) return false;
  return ktdim::moduleNameOf(setID, name);
}

// The bytes of the document, with a zero byte after them; empty when it
// cannot be written.
std::vector<unsigned char> writeDocument(DOM::Document* document) {
  std::vector<unsigned char> bytes;
  OutputStream* stream = ByteArrayOutputStream_new(0, 0);
  if (stream == nullptr) return bytes;
  XmlWriter* writer = DOMWriter_newToOutputStream(document, stream);
  // Stays 0 unless write() reports success, so a missing writer, a failed write and an encoding
  // error all end in the empty result.
  int written = 0;
  if (writer != nullptr) {
    writer->setWriteDeclaration(0);
    writer->setIndent(1);
    writer->setEncoding(kEncoding.s);
    try {
      written = writer->write();
    } catch (EncodingException* e) {
      delete e;
      written = 0;
    }
    DOMWriter_destroy(writer);  // flushes into the stream
  }
  // Asked only after the writer is gone, since destroying it flushes the last bytes into the
  // stream.
  const int size = ByteArrayOutputStream_getDataSize(stream);
  if (written != 0 && size > 0) {
    // A document of 300 bytes gives 301: getBytes fills the first 300 and the last keeps the zero
    // set by resize.
    bytes.resize(static_cast<size_t>(size) + 1, 0);
    ByteArrayOutputStream_getBytes(stream, bytes.data());
  }
  ByteArrayOutputStream_destroy(stream);
  return bytes;
}

// Looks the module name up first, so nothing is built without a Driver Set, then fills the
// "status" element step by step. A null argument or a zero error code leaves its part out; a step
// that fails drops the whole report, so no partial document is sent.
void createStatusDocument(const unicode* level, const unicode* type, int errorCode,
                          const char* message, const unicode* objectDN) {
  ustring moduleName;
  if (!driverSetModuleName(&moduleName)) return;
  const QelDtd* dtd = QelDtd_getStrings();
  DOM::Element* output = QelDtd_newOutputDocument();
  if (output == nullptr) return;
  DocumentHolder holder;
  holder.document = output->getOwnerDocument();
  DOM::Document* document = holder.document;

  DOM::Element* status = document->createElement(dtd->TAG_STATUS);
  if (status == nullptr) return;
  if (output->appendChild(status) == nullptr) {
    status->destroy();
    return;
  }
  // A non-null result from setAttribute ends the report unsent, the reverse of the appendChild
  // test above.
  if (level != nullptr && status->setAttribute(dtd->ATTR_LEVEL, level) != nullptr) return;
  if (type != nullptr && status->setAttribute(dtd->ATTR_TYPE, type) != nullptr) return;
  // The converted message is a temporary that lives until the end of this condition, long enough
  // for addChild to use its text.
  if (message != nullptr &&
      !addChild(document, status, dtd->TAG_DESCRIPTION, ktdim::fromLocal(message).c_str()))
    return;
  if (!addChild(document, status, dtd->TAG_MODULE, moduleName.c_str())) return;
  if (errorCode != 0) {
    const ustring code = ktdim::fromAscii(std::to_string(errorCode).c_str());
    if (!addChild(document, status, dtd->TAG_CODE, code.c_str())) return;
  }
  if (!addChild(document, status, dtd->TAG_APPLICATION, kApplication.s)) return;
  if (!addChild(document, status, dtd->TAG_COMPONENT, kComponent.s)) return;
  if (objectDN != nullptr && !addChild(document, status, dtd->TAG_OBJECT_DN, objectDN)) return;

  std::vector<unsigned char> bytes = writeDocument(document);
  if (bytes.empty()) return;
  // The length leaves out the closing zero byte: 301 bytes in the vector are announced as 300.
  SLogInit.SLLogStatusData(0, 0, static_cast<unsigned>(bytes.size() - 1), bytes.data());
}

}  // namespace

// Takes its own use count even when LogEngineError already holds one; the count then stands at 2
// and falls back step by step. Exceptions end here because C callers cannot handle them, and the
// pointers thrown are released the way their types require.
extern "C" void CreateStatusDocument(const unicode* level, const unicode* type, int errorCode,
                                     const char* message, const unicode* objectDN) {
  ktdim::SLogUse use;
  if (!use.available() || SLogInit.SLLogStatusData == nullptr) return;
  try {
    createStatusDocument(level, type, errorCode, message, objectDN);
  } catch (DOM::DOMException* e) {
    if (e != nullptr) e->destroy();
  } catch (EncodingException* e) {
    delete e;
  } catch (...) {
  }
}
