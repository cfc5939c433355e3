// DOMWriter: the DOM walk, indentation and xml:space, and the settings.
#include "vantix/dom_writer.h"

#include "platform/plat_ucsfunc.h"
#include "writer/writer_text.h"

using namespace vantix_writer;

namespace {

constexpr Lit kXmlSpace(u"xml:space");
constexpr Lit kPreserve(u"preserve");
constexpr Lit kOpen(u"<");
constexpr Lit kClose(u">");
constexpr Lit kEmptyClose(u"/>");
constexpr Lit kEndOpen(u"</");
constexpr Lit kSpace(u" ");
constexpr Lit kEquals(u"=");
constexpr Lit kPIOpen(u"<?");
constexpr Lit kPIClose(u"?>");
constexpr Lit kCommentOpen(u"<!--");
constexpr Lit kCommentClose(u"-->");

}  // namespace

DOMWriter::DOMWriter(DOM::Node* node, Writer* w)
    : root(node), writer(w), outputStream(nullptr), weOwnWriter(false), declaration(true),
      encoding(nullptr), indent(false), standalone(false), doctypePublic(nullptr),
      doctypeSystem(nullptr), disableTextEscaping(false), endian(CharEncoder::defaultEndian()),
      indentLevel(0), stateStack(nullptr), xmlSpace(0), failedWrite(false), depth(0) {}

DOMWriter::DOMWriter(DOM::Node* node, OutputStream* stream) : DOMWriter(node, static_cast<Writer*>(nullptr)) {
  outputStream = stream;
}

DOMWriter::~DOMWriter() {
  if (weOwnWriter) delete writer;
  delete[] encoding;
  delete[] doctypePublic;
  delete[] doctypeSystem;
  delete stateStack;
}

void* DOMWriter::getXmlWriterImpl() { return this; }

int DOMWriter::write() { return write(root); }

int DOMWriter::write(DOM::Node* node) {
  indentLevel = 0;
  xmlSpace = 0;
  depth = 0;
  failedWrite = false;
  textState = XMLUtil::TextState();
  if (stateStack != nullptr) *stateStack = std::stack<int>();
  if (!ensureWriter(writer, weOwnWriter, outputStream, encoding, endian)) return 0;
  if (declaration) writeDeclaration();
  if (node != nullptr) writeTree(node);
  beginMarkup();  // the last text must not end in half a pair
  writer->flush();
  EncodingStreamWriter* esw = dynamic_cast<EncodingStreamWriter*>(writer);
  if (esw != nullptr && esw->failed()) failedWrite = true;
  return failedWrite ? 0 : 1;
}

bool DOMWriter::beginMarkup() {
  if (!XMLUtil::endText(textState)) fail();
  return !failedWrite;
}

bool DOMWriter::put(const unsigned short* text) {
  if (failedWrite) return false;
  writer->write(text);
  return true;
}

void DOMWriter::newLine(int level) {
  if (!failedWrite) writeNewLine(writer, level);
}

void DOMWriter::writeDeclaration() {
  if (failedWrite) return;
  if (!writeDeclarationText(writer, encoding, standalone)) fail();
}

void DOMWriter::writeDTD(DOM::Document* document) {
  if (document == nullptr || !beginMarkup()) return;
  const unsigned short* name = nullptr;
  DOM::DocumentType* type = document->getDoctype();
  if (type != nullptr) {
    name = type->getName();
  } else {
    DOM::Element* first = document->getDocumentElement();
    if (first != nullptr) name = first->getTagName();
  }
  if (name == nullptr) return;
  if (!writeDoctypeText(writer, name, doctypePublic, doctypeSystem)) fail();
}

void DOMWriter::writeChildren(DOM::Node* node) {
  for (DOM::Node* child = node->getFirstChild(); child != nullptr && !failedWrite;
       child = child->getNextSibling())
    writeTree(child);
}

void DOMWriter::writeTree(DOM::Node* node) {
  if (node == nullptr || failedWrite) return;
  switch (node->getNodeType()) {
    case DOM::ELEMENT_NODE: {
      if (depth >= MAX_DEPTH || !beginMarkup()) return fail();
      injectWhitespace(node);
      const unsigned short* name = node->getNodeName();
      const int nameUnits = nameLength(name);  // written twice, measured once
      if (nameUnits < 0) return fail();
      pushState();
      DOM::NamedNodeMap* atts = node->getAttributes();
      if (atts != nullptr) {
        DOM::Node* space = atts->getNamedItem(kXmlSpace.s);
        const unsigned short* value = space != nullptr ? space->getNodeValue() : nullptr;
        if (!isEmpty(value)) xmlSpace = DSunicmp(value, kPreserve.s) == 0 ? 1 : 0;
      }
      if (put(kOpen.s)) writer->write(name, nameUnits);
      int count = atts != nullptr ? atts->getLength() : 0;
      for (int i = 0; i < count && !failedWrite; ++i) writeTree(atts->item(i));
      if (node->hasChildNodes()) {
        put(kClose.s);
        ++indentLevel;
        ++depth;
        writeChildren(node);
        --depth;
        --indentLevel;
        if (beginMarkup()) {
          DOM::Node* last = node->getLastChild();
          short lastType = last != nullptr ? last->getNodeType() : 0;
          if (indent && xmlSpace != 1 && lastType != DOM::TEXT_NODE &&
              lastType != DOM::CDATA_SECTION_NODE)
            newLine(indentLevel);
          if (put(kEndOpen.s)) writer->write(name, nameUnits);
          put(kClose.s);
        }
      } else {
        put(kEmptyClose.s);
      }
      popState();
      return;
    }
    case DOM::ATTRIBUTE_NODE: {
      if (!beginMarkup()) return;
      const unsigned short* name = node->getNodeName();
      const unsigned short* value = node->getNodeValue();
      // Each is measured and checked once, then written without checking again.
      const int nameUnits = nameLength(name);
      const int valueUnits = value != nullptr ? static_cast<int>(DSunilen(value)) : 0;
      if (nameUnits < 0 || !XMLUtil::isXmlText(value, valueUnits)) return fail();
      if (!put(kSpace.s)) return;
      writer->write(name, nameUnits);
      put(kEquals.s);
      writeCheckedAttribute(writer, value, valueUnits);
      return;
    }
    case DOM::TEXT_NODE: {
      injectWhitespace(node);
      const unsigned short* value = node->getNodeValue();
      if (disableTextEscaping) {
        if (!beginMarkup()) return;
        if (!XMLUtil::isXmlText(value)) return fail();
        if (value != nullptr) writer->write(value);
      } else if (!failedWrite) {
        int n = value != nullptr ? static_cast<int>(DSunilen(value)) : 0;
        if (!XMLUtil::encodeText(writer, value, n, textState)) fail();
      }
      return;
    }
    case DOM::CDATA_SECTION_NODE:
      if (beginMarkup() && !XMLUtil::encodeAsCData(writer, node->getNodeValue())) fail();
      return;
    case DOM::PROCESSING_INSTRUCTION_NODE: {
      if (!beginMarkup()) return;
      const unsigned short* target = node->getNodeName();
      const unsigned short* data = node->getNodeValue();
      if (!XMLUtil::isPITarget(target) || !XMLUtil::isPIData(data)) return fail();
      injectWhitespace(node);
      put(kPIOpen.s);
      put(target);
      if (!isEmpty(data)) {
        put(kSpace.s);
        put(data);
      }
      put(kPIClose.s);
      return;
    }
    case DOM::COMMENT_NODE: {
      if (!beginMarkup()) return;
      const unsigned short* text = node->getNodeValue();
      if (!XMLUtil::isCommentText(text)) return fail();
      injectWhitespace(node);
      put(kCommentOpen.s);
      if (text != nullptr) put(text);
      put(kCommentClose.s);
      return;
    }
    case DOM::DOCUMENT_NODE:
      if (!isEmpty(doctypeSystem)) writeDTD(static_cast<DOM::Document*>(node));
      writeChildren(node);
      return;
    case DOM::DOCUMENT_FRAGMENT_NODE:
      writeChildren(node);
      return;
    default:  // entity references, document types, entities, notations
      return;
  }
}

void DOMWriter::injectWhitespace(DOM::Node* node) {
  if (!indent || xmlSpace == 1 || node == nullptr) return;
  short type = node->getNodeType();
  if (type != DOM::ELEMENT_NODE && type != DOM::PROCESSING_INSTRUCTION_NODE &&
      type != DOM::COMMENT_NODE)
    return;
  DOM::Node* previous = node->getPreviousSibling();
  if (previous != nullptr) {
    short p = previous->getNodeType();
    if (p == DOM::TEXT_NODE || p == DOM::CDATA_SECTION_NODE) return;
  }
  newLine(indentLevel);
}

void DOMWriter::pushState() {
  if (stateStack == nullptr) stateStack = new std::stack<int>();
  stateStack->push(xmlSpace);
}

void DOMWriter::popState() {
  if (stateStack == nullptr || stateStack->empty()) return;
  xmlSpace = stateStack->top();
  stateStack->pop();
}

// --- settings ---

int DOMWriter::getWriteDeclaration() { return flagValue(declaration); }
void DOMWriter::setWriteDeclaration(int flag) { declaration = flag != 0; }
const unsigned short* DOMWriter::getEncoding() { return currentEncoding(writer, weOwnWriter, encoding); }
void DOMWriter::setEncoding(const unsigned short* name) {
  changeEncoding(encoding, writer, weOwnWriter, name);
}
int DOMWriter::getEndian() { return endian; }
void DOMWriter::setEndian(int e) { changeEndian(endian, writer, weOwnWriter, e); }
int DOMWriter::getIndent() { return flagValue(indent); }
void DOMWriter::setIndent(int flag) { indent = flag != 0; }
int DOMWriter::getStandalone() { return flagValue(standalone); }
void DOMWriter::setStandalone(int flag) { standalone = flag != 0; }
const unsigned short* DOMWriter::getDoctypePublic() { return doctypePublic; }
void DOMWriter::setDoctypePublic(const unsigned short* id) { XMLUtil::dupString(doctypePublic, id); }
const unsigned short* DOMWriter::getDoctypeSystem() { return doctypeSystem; }
void DOMWriter::setDoctypeSystem(const unsigned short* id) { XMLUtil::dupString(doctypeSystem, id); }
int DOMWriter::getDisableTextEscaping() { return flagValue(disableTextEscaping); }
void DOMWriter::setDisableTextEscaping(int flag) { disableTextEscaping = flag != 0; }
