// DOMWriter: the DOM walk, indentation and xml:space, and the settings.
#include "vantix/dom_writer.h"

#include <emmintrin.h>  // SSE2: part of every x86-64 processor
#include <stdint.h>
#include <string.h>

#include <typeinfo>

#include "dom/named_node_map.h"
#include "platform/plat_ucsfunc.h"
#include "vantix/dom_impl.h"
#include "writer/utf8_run.h"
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

// True when the writer is exactly this library's stream writer with the
// built-in UTF-8 encoder: its buffer can take UTF-8 bytes directly.
bool isPlainUtf8(Writer* w) {
  if (w == nullptr || typeid(*w) != typeid(EncodingStreamWriter)) return false;
  return static_cast<EncodingStreamWriter*>(w)->writesPlainUtf8();
}

bool isXmlSpaceName(const unsigned short* name) {
  if (name == nullptr || name[0] != 'x') return false;
  for (int i = 0; i <= kXmlSpace.length(); ++i) {
    if (name[i] != kXmlSpace.s[i]) return false;
  }
  return true;
}

// The xml:space state inside an element of this library with these
// attributes: set by its first xml:space attribute that is not empty
// ("preserve" or anything else), else as outside.
int spaceOf(NamedNodeMapImpl* atts, uint32_t count, int outside) {
  for (uint32_t i = 0; i < count; ++i) {
    NodeImpl* a = atts->at(i);
    if (!isXmlSpaceName(a->nameText())) continue;
    const unsigned short* value = static_cast<AttrImpl*>(a)->AttrImpl::getValue();
    if (isEmpty(value)) return outside;
    return DSunicmp(value, kPreserve.s) == 0 ? 1 : 0;
  }
  return outside;
}

}  // namespace

// UTF-8 straight into the buffer of this library's stream writer, with the
// escaping of XMLUtil (the same bytes as XMLUtil's escaping through that
// writer and its UTF-8 encoder): no text is copied on the way and each unit
// is looked at once or twice (the checks, then the bytes), sixteen at a
// time where they are plain ASCII. The stream writer sees the bytes as
// filled into its buffer, and flushes it when full, as if it had encoded them.
class DOMWriter::Utf8Out {
 public:
  explicit Utf8Out(EncodingStreamWriter* w) : w(w), size(w->getBufferSize()) { load(); }
  Utf8Out(const Utf8Out&) = delete;
  Utf8Out& operator=(const Utf8Out&) = delete;
  ~Utf8Out() { sync(); }

  // Writes through the stream writer itself (the kinds written the generic
  // way) come between suspend() and resume(): the bytes put so far are
  // handed over first, and the writing goes on after what it wrote.
  void suspend() {
    sync();
    suspended = true;
  }
  void resume() {
    load();
    suspended = false;
  }
  bool isSuspended() const { return suspended; }

  // Markup (ASCII).
  void ascii(const char* s, int n) {
    room(n);
    for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(s[i]);
    p += n;
  }

  // A name (checked, so no lone surrogate): every unit as it is, a pair as
  // one four-byte form.
  void name(const unsigned short* s, int n) {
    for (int i = 0; i < n;) {
      if (end - p < 4) room(4);
      unsigned int c = s[i];
      if (c < 0x80) {
        *p++ = static_cast<unsigned char>(c);
        ++i;
      } else if (isHighSurrogate(c) && i + 1 < n) {
        form(combine(c, s[i + 1]));
        i += 2;
      } else {
        form(c);
        ++i;
      }
    }
  }

  // A start or end tag's opening and name: "<" name or "</" name.
  void open(const char* mark, int marks, const unsigned short* tag, int units) {
    ascii(mark, marks);
    name(tag, units);
  }

  // encodeTextPiece(writer, t, its length, state, true) for a text of this
  // library's storage (null: empty).
  bool text(const unsigned short* t, XMLUtil::TextState& st) {
    int n = 0;
    if (!measure(t, st, true, &n)) return false;
    if (n > 0) escape(t, n, st, kText);
    return true;
  }

  // For a text of this library's storage (null: empty): its length in
  // units (*n), and whether XMLUtil's checks take it, in one pass: as
  // checkPiece(t, n, st, hold) when it is not empty (an empty one is
  // taken), eight units at a time within the text's buffer where they are
  // common characters. With hold false and an empty state, this is
  // XMLUtil::isXmlText(t, n).
  static bool measure(const unsigned short* t, const XMLUtil::TextState& st, bool hold, int* n) {
    *n = 0;
    if (t == nullptr) return true;
    const size_t cap = vantix::DomArena::textCapacity(t);
    size_t i = 0;
    if (st.heldHigh != 0 && t[0] != 0) {
      if (!isLowSurrogate(t[0])) return false;
      i = 1;
    }
    // Units as signed numbers with the top bit flipped: 0x20 <= u < 0xD800
    // becomes -0x7FE0 <= x < 0x5800 (and the terminator falls outside).
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i low = _mm_set1_epi16(static_cast<short>(0x8020 - 1));
    const __m128i high = _mm_set1_epi16(0x5800);
    for (;;) {
      if (i + 8 <= cap) {
        __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), flip);
        __m128i in = _mm_and_si128(_mm_cmpgt_epi16(x, low), _mm_cmplt_epi16(x, high));
        const unsigned common = static_cast<unsigned>(_mm_movemask_epi8(in));
        if (common == 0xFFFF) {
          i += 8;
          continue;
        }
        i += static_cast<unsigned>(__builtin_ctz(~common)) >> 1;  // to the first other unit
      }
      unsigned int c = t[i];
      if (c == 0) break;
      if (c >= 0x20 && c < 0xD800) {
        ++i;
        continue;
      }
      if (isHighSurrogate(c)) {
        if (t[i + 1] == 0) {  // the last unit
          *n = static_cast<int>(i + 1);
          return *n >= 0 && hold;
        }
        if (!isLowSurrogate(t[i + 1])) return false;
        i += 2;
        continue;
      }
      if (!XMLUtil::isXmlChar(c)) return false;
      ++i;
    }
    *n = static_cast<int>(i);
    return *n >= 0;  // a length beyond an int is refused, as a negative one
  }

  // " " name "=" and writeCheckedAttribute(writer, value, n, true).
  void attribute(const unsigned short* attName, int nameUnits, const unsigned short* v, int n) {
    put(' ');
    name(attName, nameUnits);
    bool lineFeed = false;
    bool quote = false;
    bool apos = false;
    for (int i = 0; i < n; ++i) {
      unsigned short c = v[i];
      lineFeed |= c == '\n';
      quote |= c == '"';
      apos |= c == '\'';
    }
    put('=');
    XMLUtil::TextState st;
    if (lineFeed || (quote && apos)) {
      put('"');
      escape(v, n, st, kQuoted);
      put('"');
    } else if (quote) {
      put('\'');
      escape(v, n, st, kAttribute);
      put('\'');
    } else {
      put('"');
      escape(v, n, st, kAttribute);
      put('"');
    }
  }

  // A line feed and `level` tabs.
  void newLine(int level) {
    put('\n');
    for (int i = 0; i < level; ++i) put('\t');
  }

 private:
  // What is written as a reference besides a carriage return: nothing in
  // text; tabs and line feeds in attribute values, and double quotes in a
  // value in double quotes that holds both kinds of quote or a line feed.
  enum Mode { kText, kAttribute, kQuoted };
  // Room made before a run of units (utf8Run keeps kRunSlack of it).
  static constexpr int kRunRoom = 256;
  // Room made for one unit (or a pair) written alone: a reference to a
  // supplementary character ("&#x10FFFF;").
  static constexpr int kUnitBytes = 10;

  void load() {
    unsigned char* b = w->bytes();
    p = b + w->filled();
    end = b + size;
  }
  void sync() { w->setFilled(static_cast<int>(p - w->bytes())); }

  // Room for n bytes; n is at most the buffer's size (a flush empties it).
  void room(int n) {
    if (end - p < n) {
      sync();
      w->flush();
      load();
    }
  }
  void put(char c) {
    room(1);
    *p++ = static_cast<unsigned char>(c);
  }
  // n bytes of room made by the caller.
  void raw(const char* s, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(s[i]);
    p += n;
  }

  // One character's form of up to four bytes (room made by the caller).
  void form(unsigned int c) {
    if (c < 0x80) {
      *p++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      p[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
      p[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      p += 2;
    } else if (c < 0x10000) {
      p[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
      p[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      p += 3;
    } else {
      p[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      p[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      p[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      p[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      p += 4;
    }
  }

  // "&#x" hex ";" (XMLUtil::toHex: upper case, no leading zeros), at most
  // ten bytes (room made by the caller).
  void reference(unsigned int value) {
    unsigned short hex[16];
    XMLUtil::toHex(hex, value);
    *p++ = '&';
    *p++ = '#';
    *p++ = 'x';
    for (const unsigned short* h = hex; *h; ++h) *p++ = static_cast<unsigned char>(*h);
    *p++ = ';';
  }

  // The form of a unit below 0x10000 that is not a surrogate, stored as four
  // bytes at q (without a branch on its length); returns its length (1 to 3).
  static int formOf(unsigned int u, unsigned char* q) {
    const uint32_t one = u;
    const uint32_t two = (0xC0 | (u >> 6)) | ((0x80 | (u & 0x3F)) << 8);
    const uint32_t three =
        (0xE0 | (u >> 12)) | ((0x80 | ((u >> 6) & 0x3F)) << 8) | ((0x80 | (u & 0x3F)) << 16);
    const uint32_t wide = -static_cast<uint32_t>(u >= 0x80);
    const uint32_t wider = -static_cast<uint32_t>(u >= 0x800);
    const uint32_t v = (one & ~wide) | (two & wide & ~wider) | (three & wider);
    memcpy(q, &v, sizeof v);
    return 1 + (u >= 0x80) + (u >= 0x800);
  }
  static bool plain(unsigned int c, Mode mode) {
    if (c >= 0x20 && c < 0x7F) {
      if (c == '&' || c == '<' || c == '>' || c == ']') return false;
      return !(mode == kQuoted && c == '"');
    }
    return mode == kText && (c == '\t' || c == '\n');
  }
  static bool special(unsigned int c, Mode mode) {
    if (mode == kText) return false;
    return c == '\t' || c == '\n' || (mode == kQuoted && c == '"');
  }

  // encodePiece on legal text for an output that takes every character.
  void escape(const unsigned short* t, int n, XMLUtil::TextState& st, Mode mode) {
    int i = 0;
    if (st.heldHigh != 0) {
      room(kUnitBytes);
      reference(combine(st.heldHigh, t[0]));
      st.heldHigh = 0;
      st.brackets = 0;
      i = 1;
    }
    // With a buffer of some size, sixteen units at a time while they are
    // written as their own UTF-8 form or as "&amp;" or "&lt;"; a unit
    // written otherwise (a reference, a pair, "]" or ">") alone.
    if (size >= 4 * kRunRoom && utf8RunAvailable()) {
      const RunMode runMode = mode == kText ? kRunText : mode == kAttribute ? kRunAttribute : kRunQuoted;
      while (i + 8 <= n) {
        if (end - p < kRunRoom) room(kRunRoom);
        bool blocked = false;
        const size_t done = utf8Run(t + i, static_cast<size_t>(n - i), runMode, p, end, &blocked);
        i += static_cast<int>(done);
        if (done) st.brackets = 0;  // the run ended in a unit other than "]"
        if (!blocked) continue;     // stopped for room or for the end
        if (end - p < kUnitBytes) room(kUnitBytes);
        if (!one(t, i, n, st, mode)) return;
      }
    }
    while (i < n) {
      if (end - p < kUnitBytes) room(kUnitBytes);
      if (!one(t, i, n, st, mode)) return;
    }
  }

  // Writes the unit at t[i] (a pair with the next one) and moves i past it;
  // false when a high surrogate ends the piece: it is held for the next
  // piece. Room for kUnitBytes is made by the caller.
  bool one(const unsigned short* t, int& i, int n, XMLUtil::TextState& st, Mode mode) {
    unsigned int c = t[i];
    if (plain(c, mode)) {
      *p++ = static_cast<unsigned char>(c);
      st.brackets = 0;
    } else if (c >= 0x80 && !isHighSurrogate(c)) {
      p += formOf(c, p);
      st.brackets = 0;
    } else if (c == '&') {
      raw("&amp;", 5);
      st.brackets = 0;
    } else if (c == '<') {
      raw("&lt;", 4);
      st.brackets = 0;
    } else if (c == '\r' || special(c, mode)) {
      reference(c);
      st.brackets = 0;
    } else if (isHighSurrogate(c)) {
      if (i + 1 == n) {  // its low half comes with the next piece
        st.heldHigh = static_cast<unsigned short>(c);
        i = n;
        return false;
      }
      reference(combine(c, t[i + 1]));
      st.brackets = 0;
      i += 2;
      return true;
    } else if (c == '>' && st.brackets >= 2) {
      raw("&gt;", 4);
      st.brackets = 0;
    } else {
      *p++ = static_cast<unsigned char>(c);  // "]", a ">" not after "]]", DEL
      if (c == ']') {
        if (st.brackets < 2) ++st.brackets;
      } else {
        st.brackets = 0;
      }
    }
    ++i;
    return true;
  }

  EncodingStreamWriter* w;
  const int size;                // of the buffer
  unsigned char* p = nullptr;    // next byte of the buffer
  unsigned char* end = nullptr;  // end of the buffer
  bool suspended = false;        // the stream writer is being written through
};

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
  if (node != nullptr && fastWalk && isPlainUtf8(writer)) {
    Utf8Out out(static_cast<EncodingStreamWriter*>(writer));
    struct Restore {
      DOMWriter* self;
      ~Restore() { self->direct = nullptr; }
    } restore{this};
    direct = &out;
    writeTree(node);
  } else if (node != nullptr && fastWalk && wideOutput) {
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
  if (failedWrite) return;
  if (direct && !direct->isSuspended()) {
    direct->newLine(level);
  } else {
    writeNewLine(writer, level);
  }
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
  if (direct) {
    writeNodeDirect(NodeImpl::of(node));
  } else if (fastWalk) {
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
      xmlSpace = spaceOf(atts, count, xmlSpace);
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

// writeNode into the stream writer's buffer: the same steps, the same bytes.
void DOMWriter::writeNodeDirect(NodeImpl* n) {
  if (failedWrite) return;
  // Reached from a node written the generic way (a document or fragment
  // walking its children): the bytes go after what that wrote.
  struct Nested {
    Utf8Out* out;
    bool inside;
    explicit Nested(Utf8Out* o) : out(o), inside(o->isSuspended()) {
      if (inside) out->resume();
    }
    ~Nested() {
      if (inside) out->suspend();
    }
  } nested(direct);
  switch (n->type()) {
    case DOM::ELEMENT_NODE:
      return writeElementDirect(n);
    case DOM::ATTRIBUTE_NODE:
      return writeAttributeDirect(n);
    case DOM::TEXT_NODE:
      if (!disableTextEscaping) {
        if (!direct->text(n->valueText(), textState)) fail();
        return;
      }
      break;
    default:
      break;
  }
  // Every other kind through the stream writer itself.
  direct->suspend();
  writeGeneric(n->getInterface());
  direct->resume();
}

void DOMWriter::writeElementDirect(NodeImpl* n) {
  if (depth >= MAX_DEPTH || !beginMarkup()) return fail();
  if (indent) DOMWriter::injectWhitespace(n->getInterface());
  const unsigned short* name = n->nameText();
  const int nameUnits = checkedName(name);
  if (nameUnits < 0) return fail();
  // pushState and popState: this writer is a DOMWriter itself, whose state
  // stack nobody else reads during the walk.
  const int savedSpace = xmlSpace;
  NamedNodeMapImpl* atts = static_cast<ElementImpl*>(n)->attributeMap();
  const uint32_t count = atts != nullptr ? atts->count() : 0;
  xmlSpace = spaceOf(atts, count, xmlSpace);
  if (!failedWrite) direct->open("<", 1, name, nameUnits);
  for (uint32_t i = 0; i < count && !failedWrite; ++i) writeAttributeDirect(atts->at(i));
  if (NodeImpl* c = n->firstChildImpl()) {
    if (!failedWrite) direct->ascii(">", 1);
    ++indentLevel;
    ++depth;
    for (; c != nullptr && !failedWrite; c = c->nextSiblingImpl()) writeNodeDirect(c);
    --depth;
    --indentLevel;
    NodeImpl* last = n->lastChildImpl();
    const int lastType = last != nullptr ? last->type() : 0;
    if (beginMarkup()) {
      if (indent && xmlSpace != 1 && lastType != DOM::TEXT_NODE &&
          lastType != DOM::CDATA_SECTION_NODE) {
        newLine(indentLevel);
      }
      if (!failedWrite) {
        direct->open("</", 2, name, nameUnits);
        direct->ascii(">", 1);
      }
    }
  } else if (!failedWrite) {
    direct->ascii("/>", 2);
  }
  xmlSpace = savedSpace;
}

void DOMWriter::writeAttributeDirect(NodeImpl* a) {
  if (!beginMarkup()) return;
  const unsigned short* name = a->nameText();
  const int nameUnits = checkedName(name);
  const unsigned short* value = static_cast<AttrImpl*>(a)->AttrImpl::getValue();
  int valueUnits = 0;
  if (nameUnits < 0 || !Utf8Out::measure(value, XMLUtil::TextState(), false, &valueUnits)) {
    return fail();
  }
  if (failedWrite) return;
  direct->attribute(name, nameUnits, value, valueUnits);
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

