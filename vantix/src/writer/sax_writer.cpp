// SAXWriter: SAX events to XML text, with the same escaping, indentation and
// refusals as the DOM writer.
#include "vantix/sax_writer.h"

#include <algorithm>

#include "platform/plat_ucsfunc.h"
#include "writer/writer_text.h"

using namespace vantix_writer;

namespace {

// Turns a stream of SAX events into XML text, checking names, nesting and content as it goes. A
// run starts either from write(), which makes this object the parser's handler, or from a caller
// that sends the events itself, beginning with startDocument. A start tag is left open until the
// next event shows whether it ends in ">" or "/>", so handlers for content set children and then
// call closeStartTag. Refusals and encoding errors do not reach the parser: they set failedWrite,
// which silences later output, and write() reports them once parsing is over.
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

// One attribute of a start tag, measured while it is checked.
struct CheckedAttribute {
  // The pointers are borrowed from the attribute list, so a CheckedAttribute must not outlive the
  // event that supplied it.
  const unsigned short* name;
  const unsigned short* value;
  int nameUnits;
  int valueUnits;
};

// Names and values of a start tag are writable, and no name repeats. Fills
// out (in the list's order) so that writing them checks and measures nothing
// again.
bool checkAttributes(SAX::AttributeList* atts, std::vector<CheckedAttribute>& out) {
  out.clear();
  int n = atts != nullptr ? atts->getLength() : 0;
  if (n <= 0) return true;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const unsigned short* name = atts->getName(i);
    const unsigned short* value = atts->getValue(i);
    int nameUnits = nameLength(name);
    // A null value counts as zero units long.
    int valueUnits = value != nullptr ? static_cast<int>(DSunilen(value)) : 0;
    if (nameUnits < 0 || !XMLUtil::isXmlText(value, valueUnits)) return false;
    out.push_back(CheckedAttribute{name, value, nameUnits, valueUnits});
  }
  if (n == 1) return true;
  // Sorting works on a separate vector because out must keep the list's order for writing. Equal
  // names end up side by side, so comparing neighbours is enough: b, a, b sorts to a, b, b and the
  // last pair matches.
  std::vector<const unsigned short*> names;
  names.reserve(out.size());
  for (const CheckedAttribute& a : out) names.push_back(a.name);
  // Sorted, so that a tag with many attributes costs n log n, not n squared.
  std::sort(names.begin(), names.end(), [](const unsigned short* a, const unsigned short* b) {
    return DSunicmp(a, b) < 0;
  });
  for (size_t i = 1; i < names.size(); ++i)
    if (DSunicmp(names[i - 1], names[i]) == 0) return false;
  return true;
}

}  // namespace

SAXWriter::SAXWriter(SAX::Parser* p, SAX::InputSource* source, Writer* w)
    : WriterSettings(w), parser(p), inputSource(source), indentLevel(0), throwExceptions(false),
      firstElement(true), lastNode(-1), startTagOpen(false), children(false), xmlSpace(0),
      failedWrite(false), pendingError(nullptr) {}

SAXWriter::SAXWriter(SAX::Parser* p, SAX::InputSource* source, OutputStream* stream)
    : SAXWriter(p, source, static_cast<Writer*>(nullptr)) {
  // The cast above picks the Writer overload, since a bare nullptr would be ambiguous. With no
  // writer set, out() builds one from this stream on first use, with the encoding and endian
  // settings of that moment.
  outputStream = stream;
}

SAXWriter::~SAXWriter() { delete pendingError; }

// The void pointer holds the address of the SAXWriter itself, so it has to be cast back to
// SAXWriter before any conversion to a base class.
void* SAXWriter::getXmlWriterImpl() { return this; }
void* SAXWriter::getDocumentHandlerImpl() { return this; }

// Event handlers call this first, and a null result means they must write nothing: either an
// earlier step failed or there is nowhere to write.
Writer* SAXWriter::out() {
  if (failedWrite) return nullptr;
  if (writer == nullptr) {
    if (outputStream == nullptr) {
      fail();
      return nullptr;
    }
    // An unknown encoding name throws out of here; guarded() fails the write.
    writer = makeStreamWriter(outputStream, encoding, endian);
    weOwnWriter = true;
  }
  return writer;
}

// Runs one event's output and turns an encoding exception into a failed write, skipping the rest
// of that step. The caught object is owned here: the first CharEncodingException is kept in
// pendingError, and later or other ones are deleted.
template <class Step>
void SAXWriter::guarded(Step step) {
  EncodingException* error = nullptr;
  try {
    step();
    return;
  } catch (CharEncodingException* e) {
    error = e;
  } catch (EncodingBufferFullException* e) {
    error = e;
  } catch (UnsupportedEncodingException* e) {
    error = e;
  }
  fail();
  if (pendingError == nullptr && dynamic_cast<CharEncodingException*>(error) != nullptr) {
    pendingError = error;  // write() passes it on
  } else {
    delete error;
  }
}

int SAXWriter::write() {
  if (!ensureWriter()) return 0;
  int result = 1;
  // Without both a parser and a source nothing is parsed, and the call just flushes and reports on
  // events already received. In that case failedWrite is left as those events set it.
  if (parser != nullptr && inputSource != nullptr) {
    failedWrite = false;
    parser->setDocumentHandler(this);
    SAX::SAXException* error = nullptr;
    try {
      error = parser->parse(inputSource);
    } catch (SAX::SAXException* e) {
      error = e;
    }
    // A parse error only makes the result 0. The flush below still runs, so output written before
    // the error is delivered.
    if (error != nullptr) {
      error->destroy();
      result = 0;
    }
  }
  writer->flush();
  EncodingStreamWriter* esw = dynamic_cast<EncodingStreamWriter*>(writer);
  if (failedWrite || (esw != nullptr && esw->failed())) result = 0;
  if (pendingError != nullptr) {
    // The member is cleared before the throw because ownership passes to the catcher, and the
    // destructor would otherwise delete the same object. The cast matters since a thrown pointer
    // is matched by its static type.
    EncodingException* e = pendingError;
    pendingError = nullptr;
    throw static_cast<CharEncodingException*>(e);
  }
  return result;
}

// Ends the text run that text() may have left in progress in textState. Markup must not be written
// before this, and a run that cannot end here fails the write.
bool SAXWriter::beginMarkup() {
  if (!XMLUtil::endText(textState)) fail();
  return !failedWrite;
}

bool SAXWriter::put(const unsigned short* text) {
  if (failedWrite || writer == nullptr) return false;
  writer->write(text);
  return true;
}

void SAXWriter::newLine(int level) {
  if (!failedWrite && writer != nullptr) writeNewLine(writer, level);
}

void SAXWriter::writeDeclaration() {
  if (out() == nullptr) return;
  if (!writeDeclarationText(writer, encoding, standalone)) fail();
}

// Needs the root element's name, which is why startElement calls it on the first start tag and not
// startDocument.
void SAXWriter::writeDTD(const unsigned short* rootName) {
  if (isEmpty(rootName) || out() == nullptr) return;
  injectWhitespace(1);
  if (!writeDoctypeText(writer, rootName, doctypePublic, doctypeSystem)) fail();
}

// Node types are 1 element, 3 text, 7 processing instruction and 8 comment. Nothing is added
// straight after text or where xmlSpace is 1, because the extra whitespace would become part of
// the content.
void SAXWriter::injectWhitespace(int nodeType) {
  if (!indent || xmlSpace == 1 || lastNode == 3) return;
  if (nodeType != 1 && nodeType != 7 && nodeType != 8) return;
  newLine(indentLevel);
}

// The choice of ending depends on children, so a caller adding content must set it to true first.
// Calling this with no open tag does nothing.
void SAXWriter::closeStartTag() {
  if (!startTagOpen) return;
  startTagOpen = false;
  put(children ? kClose.s : kEmptyClose.s);
}

// Saves the enclosing element's children and xmlSpace, so it must run before startElement changes
// them for the new element. The name is filled in by the caller.
void SAXWriter::pushState() { stateStack.push_back(State{children, xmlSpace, {}}); }

void SAXWriter::popState() {
  if (stateStack.empty()) return;
  children = stateStack.back().children;
  xmlSpace = stateStack.back().xmlSpace;
  stateStack.pop_back();
}

// --- events ---

void SAXWriter::setDocumentLocator(SAX::Locator*) {}

SAX::SAXException* SAXWriter::startDocument() {
  failedWrite = false;
  delete pendingError;
  pendingError = nullptr;
  indentLevel = 0;
  firstElement = true;
  lastNode = -1;
  startTagOpen = false;
  children = false;
  xmlSpace = 0;
  stateStack.clear();
  textState = XMLUtil::TextState();
  guarded([&] {
    if (out() != nullptr && declaration) writeDeclaration();
  });
  return nullptr;
}

SAX::SAXException* SAXWriter::endDocument() {
  guarded([&] {
    if (out() == nullptr || !beginMarkup()) return;
    if (!stateStack.empty()) return fail();  // elements left open
    writer->flush();
  });
  return nullptr;
}

SAX::SAXException* SAXWriter::startElement(const unsigned short* name, SAX::AttributeList* atts) {
  guarded([&] {
    if (out() == nullptr || !beginMarkup()) return;
    const int nameUnits = nameLength(name);
    std::vector<CheckedAttribute> checked;
    // Names and attributes are checked before any output, so a refused element leaves no
    // half-written tag behind.
    if (nameUnits < 0 || !checkAttributes(atts, checked)) return fail();
    if (firstElement) {
      firstElement = false;
      if (!isEmpty(doctypeSystem)) writeDTD(name);
      if (failedWrite) return;
    }
    // This belongs to the parent: it is saved by pushState, makes closeStartTag end the parent's
    // tag with ">", and is back in force after popState.
    children = true;
    pushState();
    stateStack.back().name = name;
    closeStartTag();
    injectWhitespace(1);
    // Read after injectWhitespace, so the line break before this tag follows the parent's setting.
    // A missing or empty attribute inherits that setting, "preserve" gives 1 and any other value
    // gives 0.
    const unsigned short* space = atts != nullptr ? atts->getValue(kXmlSpace.s) : nullptr;
    if (!isEmpty(space)) xmlSpace = DSunicmp(space, kPreserve.s) == 0 ? 1 : 0;
    children = false;
    lastNode = 1;
    // With a holding only b, a is placed at level 0 and b at level 1. Ending b brings indentLevel
    // back to 1, so the end tag of a goes at 1 - 1 = 0.
    ++indentLevel;
    startTagOpen = true;
    if (!put(kOpen.s)) return;
    writer->write(name, nameUnits);
    for (const CheckedAttribute& a : checked) {
      put(kSpace.s);
      writer->write(a.name, a.nameUnits);
      put(kEquals.s);
      writeCheckedAttribute(writer, a.value, a.valueUnits);
    }
  });
  return nullptr;
}

SAX::SAXException* SAXWriter::endElement(const unsigned short* name) {
  guarded([&] {
    if (out() == nullptr || !beginMarkup()) return;
    // The end tag must match the innermost open element, and an end with nothing open is refused.
    if (name == nullptr || stateStack.empty() || DSunicmp(stateStack.back().name.c_str(), name) != 0)
      return fail();
    if (children) {
      if (indent && xmlSpace != 1 && lastNode != 3) newLine(indentLevel - 1);
      put(kEndOpen.s);
      put(name);
      put(kClose.s);
    } else {
      // No content arrived, so the start tag is still open and children is false, which makes this
      // write "/>".
      closeStartTag();
    }
    --indentLevel;
    // Comes after the newline decision above, which needs this element's own children and xmlSpace
    // and not the parent's.
    popState();
    lastNode = 1;
  });
  return nullptr;
}

SAX::SAXException* SAXWriter::text(const unsigned short* chars, int start, int length) {
  guarded([&] {
    if (out() == nullptr) return;
    if (start < 0 || length < 0 || (chars == nullptr && length > 0)) return fail();
    const unsigned short* run = chars != nullptr ? chars + start : chars;
    // Set even for a zero-length run, so an empty text event yields a separate start and end tag
    // instead of "/>".
    children = true;
    closeStartTag();
    if (disableTextEscaping) {
      // Unescaped output bypasses textState, so a run begun with escaping has to be ended first.
      // The escaping branch skips this because one run may arrive split over several events, with
      // textState carrying over between them.
      if (!beginMarkup()) return;
      if (!XMLUtil::isXmlText(run, length)) return fail();
      if (length > 0) writer->write(run, length);
    } else if (!XMLUtil::encodeText(writer, run, length, textState)) {
      return fail();
    }
    lastNode = 3;
  });
  return nullptr;
}

SAX::SAXException* SAXWriter::characters(const unsigned short* chars, int start, int length) {
  return text(chars, start, length);
}

SAX::SAXException* SAXWriter::ignorableWhitespace(const unsigned short* chars, int start,
                                                  int length) {
  return text(chars, start, length);
}

SAX::SAXException* SAXWriter::processingInstruction(const unsigned short* target,
                                                    const unsigned short* data) {
  guarded([&] {
    if (out() == nullptr || !beginMarkup()) return;
    if (!XMLUtil::isPITarget(target) || !XMLUtil::isPIData(data)) return fail();
    children = true;
    closeStartTag();
    injectWhitespace(7);
    put(kPIOpen.s);
    put(target);
    // Null and empty data are written alike, as the target followed directly by "?>".
    if (!isEmpty(data)) {
      put(kSpace.s);
      put(data);
    }
    put(kPIClose.s);
    lastNode = 7;
  });
  return nullptr;
}

SAX::SAXException* SAXWriter::comment(const unsigned short* chars) {
  guarded([&] {
    if (out() == nullptr || !beginMarkup()) return;
    if (!XMLUtil::isCommentText(chars)) return fail();
    children = true;
    closeStartTag();
    injectWhitespace(8);
    put(kCommentOpen.s);
    // A null comment that passes the check is written as an empty one.
    if (chars != nullptr) put(chars);
    put(kCommentClose.s);
    lastNode = 8;
  });
  return nullptr;
}

int SAXWriter::enableExceptions(int flag) {
  throwExceptions = flag != 0;
  return flag;
}

