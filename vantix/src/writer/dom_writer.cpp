// DOMWriter: the DOM walk, indentation and xml:space, and the settings.
#include "vantix/dom_writer.h"

#include <stdint.h>
#include <string.h>

#include <typeinfo>

#include "dom/named_node_map.h"
#include "platform/plat_ucsfunc.h"
#include "vantix/dom_impl.h"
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
constexpr Lit kVantix(u"VANTIX");
constexpr Lit kUtf8(u"UTF-8");
constexpr Lit kUtf16(u"UTF-16");

// True when node belongs to a document of this library (its nodes can then be
// read through their implementation).
bool isLibraryNode(DOM::Node* node) {
  DOM::Document* d = node->getNodeType() == DOM::DOCUMENT_NODE
                         ? static_cast<DOM::Document*>(node)
                         : node->getOwnerDocument();
  DOM::DOMImplementation* impl = d != nullptr ? d->getImplementation() : nullptr;
  return impl != nullptr && impl->hasFeature(kVantix.s, nullptr) != 0;
}

// True when the writer is this library's stream writer in an encoding that
// represents every character, so that no write of legal text can be refused.
bool isWide(Writer* w) {
  EncodingStreamWriter* esw = dynamic_cast<EncodingStreamWriter*>(w);
  const unsigned short* name = esw != nullptr ? esw->getEncoding() : nullptr;
  return name != nullptr && (DSunicmp(name, kUtf8.s) == 0 || DSunicmp(name, kUtf16.s) == 0);
}

// Collects the many small writes of a tree walk and hands them on in runs,
// so that the stream writer and its encoder run once per run instead of once
// per piece of markup. Only for an output that represents every character:
// nothing written can then be refused, so handing a piece on later changes
// nothing but the timing. A single write is never split. The collected text
// may hold data: it is wiped when the walk ends.
class StagingWriter : public Writer {
 public:
  explicit StagingWriter(Writer* out) : out(out) {}
  ~StagingWriter() override { explicit_bzero(units, sizeof units); }
  StagingWriter(const StagingWriter&) = delete;
  StagingWriter& operator=(const StagingWriter&) = delete;

  void close() override {
    drain();
    out->close();
  }
  void flush() override {
    drain();
    out->flush();
  }
  int write(const unsigned short* buf, int len) override {
    if (buf == nullptr || len <= 0) return 0;
    if (len > kUnits - used) {
      drain();
      if (len > kUnits / 2) return out->write(buf, len);
    }
    memcpy(units + used, buf, static_cast<size_t>(len) * sizeof(unsigned short));
    used += len;
    return len;
  }
  using Writer::write;

  void drain() {
    if (used == 0) return;
    int n = used;
    used = 0;
    out->write(units, n);
  }

 private:
  static constexpr int kUnits = 2048;
  Writer* out;
  int used = 0;
  unsigned short units[kUnits];
};

bool isXmlSpaceName(const unsigned short* name) {
  if (name == nullptr || name[0] != 'x') return false;
  for (int i = 0; i <= kXmlSpace.length(); ++i) {
    if (name[i] != kXmlSpace.s[i]) return false;
  }
  return true;
}

}  // namespace

DOMWriter::DOMWriter(DOM::Node* node, Writer* w)
    : WriterSettings(w), root(node), indentLevel(0), stateStack(nullptr), xmlSpace(0),
      failedWrite(false), depth(0) {}

DOMWriter::DOMWriter(DOM::Node* node, OutputStream* stream) : DOMWriter(node, static_cast<Writer*>(nullptr)) {
  outputStream = stream;
}

DOMWriter::~DOMWriter() { delete stateStack; }

void* DOMWriter::getXmlWriterImpl() { return this; }

int DOMWriter::write() { return write(root); }

int DOMWriter::write(DOM::Node* node) {
  indentLevel = 0;
  xmlSpace = 0;
  depth = 0;
  failedWrite = false;
  textState = XMLUtil::TextState();
  if (stateStack != nullptr) *stateStack = std::stack<int>();
  fastWalk = false;
  wideOutput = false;
  for (NameSlot& slot : nameCache) slot = NameSlot{nullptr, 0};
  if (!ensureWriter()) return 0;
  wideOutput = isWide(writer);
  fastWalk = node != nullptr && typeid(*this) == typeid(DOMWriter) && isLibraryNode(node);
  if (declaration) writeDeclaration();
  if (node != nullptr && fastWalk && wideOutput) {
    StagingWriter stage(writer);
    struct Restore {
      DOMWriter* self;
      Writer* direct;
      ~Restore() { self->writer = direct; }
    } restore{this, writer};
    writer = &stage;
    writeTree(node);
    stage.drain();
  } else if (node != nullptr) {
    writeTree(node);
  }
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

bool DOMWriter::put(const unsigned short* text, int units) {
  if (failedWrite) return false;
  writer->write(text, units);
  return true;
}

int DOMWriter::checkedName(const unsigned short* name) {
  if (!fastWalk || name == nullptr) return nameLength(name);
  NameSlot& slot = nameCache[(reinterpret_cast<uintptr_t>(name) >> 4) % NAME_SLOTS];
  if (slot.name == name) return slot.units;
  int units = nameLength(name);
  if (units >= 0) slot = NameSlot{name, units};
  return units;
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
  if (fastWalk) {
    writeNode(NodeImpl::of(node));
  } else {
    writeGeneric(node);
  }
}

// Elements, attributes and text as writeGeneric writes them, read straight
// from the nodes; every other kind through writeGeneric.
void DOMWriter::writeNode(NodeImpl* n) {
  if (failedWrite) return;
  switch (n->type()) {
    case DOM::ELEMENT_NODE: {
      if (depth >= MAX_DEPTH || !beginMarkup()) return fail();
      if (indent) DOMWriter::injectWhitespace(n->getInterface());
      const unsigned short* name = n->nameText();
      const int nameUnits = checkedName(name);  // written twice, measured once
      if (nameUnits < 0) return fail();
      DOMWriter::pushState();
      NamedNodeMapImpl* atts = static_cast<ElementImpl*>(n)->attributeMap();
      const uint32_t count = atts != nullptr ? atts->count() : 0;
      for (uint32_t i = 0; i < count; ++i) {
        NodeImpl* a = atts->at(i);
        if (!isXmlSpaceName(a->nameText())) continue;
        const unsigned short* value = static_cast<AttrImpl*>(a)->AttrImpl::getValue();
        if (!isEmpty(value)) xmlSpace = DSunicmp(value, kPreserve.s) == 0 ? 1 : 0;
        break;
      }
      if (put(kOpen.s, kOpen.length())) writer->write(name, nameUnits);
      for (uint32_t i = 0; i < count && !failedWrite; ++i) writeAttribute(atts->at(i));
      if (NodeImpl* c = n->firstChildImpl()) {
        put(kClose.s, kClose.length());
        ++indentLevel;
        ++depth;
        for (; c != nullptr && !failedWrite; c = c->nextSiblingImpl()) writeNode(c);
        --depth;
        --indentLevel;
        NodeImpl* last = n->lastChildImpl();
        writeEndTag(name, nameUnits, last != nullptr ? last->type() : 0);
      } else {
        put(kEmptyClose.s, kEmptyClose.length());
      }
      DOMWriter::popState();
      return;
    }
    case DOM::ATTRIBUTE_NODE:
      writeAttribute(n);
      return;
    case DOM::TEXT_NODE:
      if (!disableTextEscaping) {
        const unsigned short* value = n->valueText();
        int units = value != nullptr ? static_cast<int>(DSunilen(value)) : 0;
        if (!encodeTextPiece(writer, value, units, textState, wideOutput)) fail();
        return;
      }
      break;
    default:
      break;
  }
  writeGeneric(n->getInterface());
}

// The end tag of an element with children; the last child's type decides
// whether it goes on a line of its own.
void DOMWriter::writeEndTag(const unsigned short* name, int nameUnits, int lastType) {
  if (!beginMarkup()) return;
  if (indent && xmlSpace != 1 && lastType != DOM::TEXT_NODE && lastType != DOM::CDATA_SECTION_NODE) {
    newLine(indentLevel);
  }
  if (put(kEndOpen.s, kEndOpen.length())) writer->write(name, nameUnits);
  put(kClose.s, kClose.length());
}

void DOMWriter::writeAttribute(NodeImpl* a) {
  if (!beginMarkup()) return;
  const unsigned short* name = a->nameText();
  putAttribute(name, checkedName(name), static_cast<AttrImpl*>(a)->AttrImpl::getValue());
}

// An attribute whose name measured nameUnits units (negative: not a Name).
// Name and value are measured and checked once, then written without
// checking again.
void DOMWriter::putAttribute(const unsigned short* name, int nameUnits,
                             const unsigned short* value) {
  const int valueUnits = value != nullptr ? static_cast<int>(DSunilen(value)) : 0;
  if (nameUnits < 0 || !XMLUtil::isXmlText(value, valueUnits)) return fail();
  if (!put(kSpace.s, kSpace.length())) return;
  writer->write(name, nameUnits);
  put(kEquals.s, kEquals.length());
  writeCheckedAttribute(writer, value, valueUnits, wideOutput);
}

void DOMWriter::writeGeneric(DOM::Node* node) {
  switch (node->getNodeType()) {
    case DOM::ELEMENT_NODE: {
      if (depth >= MAX_DEPTH || !beginMarkup()) return fail();
      injectWhitespace(node);
      const unsigned short* name = node->getNodeName();
      const int nameUnits = checkedName(name);  // written twice, measured once
      if (nameUnits < 0) return fail();
      pushState();
      DOM::NamedNodeMap* atts = node->getAttributes();
      if (atts != nullptr) {
        DOM::Node* space = atts->getNamedItem(kXmlSpace.s);
        const unsigned short* value = space != nullptr ? space->getNodeValue() : nullptr;
        if (!isEmpty(value)) xmlSpace = DSunicmp(value, kPreserve.s) == 0 ? 1 : 0;
      }
      if (put(kOpen.s, kOpen.length())) writer->write(name, nameUnits);
      int count = atts != nullptr ? atts->getLength() : 0;
      for (int i = 0; i < count && !failedWrite; ++i) writeTree(atts->item(i));
      if (node->hasChildNodes()) {
        put(kClose.s, kClose.length());
        ++indentLevel;
        ++depth;
        writeChildren(node);
        --depth;
        --indentLevel;
        DOM::Node* last = node->getLastChild();
        writeEndTag(name, nameUnits, last != nullptr ? last->getNodeType() : 0);
      } else {
        put(kEmptyClose.s, kEmptyClose.length());
      }
      popState();
      return;
    }
    case DOM::ATTRIBUTE_NODE: {
      if (!beginMarkup()) return;
      const unsigned short* name = node->getNodeName();
      putAttribute(name, nameLength(name), node->getNodeValue());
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
        if (!encodeTextPiece(writer, value, n, textState, wideOutput)) fail();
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
      put(kPIOpen.s, kPIOpen.length());
      put(target);
      if (!isEmpty(data)) {
        put(kSpace.s, kSpace.length());
        put(data);
      }
      put(kPIClose.s, kPIClose.length());
      return;
    }
    case DOM::COMMENT_NODE: {
      if (!beginMarkup()) return;
      const unsigned short* text = node->getNodeValue();
      if (!XMLUtil::isCommentText(text)) return fail();
      injectWhitespace(node);
      put(kCommentOpen.s, kCommentOpen.length());
      if (text != nullptr) put(text);
      put(kCommentClose.s, kCommentClose.length());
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

