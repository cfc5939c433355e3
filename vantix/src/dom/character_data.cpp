// Character data: the offset operations shared by text, CDATA sections and
// comments, and splitText. Every change builds a new buffer and wipes the old
// one (text may be a password).
#include <string.h>

#include "dom/dom_arena.h"
#include "dom/dom_text.h"
#include "vantix/dom_impl.h"

namespace dt = vantix::domtext;

namespace {
constexpr dt::Fixed kTextName(u"#text");
constexpr dt::Fixed kCdataName(u"#cdata-section");
constexpr dt::Fixed kCommentName(u"#comment");
}  // namespace

CharacterDataImpl::CharacterDataImpl(DocumentImpl* doc, int kind, const unicode* data, int offset,
                                     int length)
    : NodeForward(doc, kind, nullptr, nullptr) {
  vantix::DomArena& a = doc->storage();
  if (!data || offset < 0 || length <= 0) {
    nodeValue = a.newText(0);
    return;
  }
  // Reads at most length units from offset and stops at a terminator, so the
  // source need not be terminated (parser buffers are not).
  const unicode* from = data + offset;
  nodeValue = a.copyText(from, dt::boundedLength(from, static_cast<size_t>(length)));
}

CharacterDataImpl::CharacterDataImpl(DocumentImpl* doc, int kind, const unicode* data,
                                     size_t units, Readable)
    : NodeForward(doc, kind, nullptr, nullptr) {
  nodeValue = doc->storage().copyText(data, dt::readableLength(data, units));
}

CharacterDataImpl::CharacterDataImpl(const CharacterDataImpl& other)
    : NodeForward(other) {}

// The last substring goes with the node's own storage (releaseOwnStorage).
CharacterDataImpl::~CharacterDataImpl() {}

size_t CharacterDataImpl::dataLength() const { return dt::length(nodeValue); }

void CharacterDataImpl::splice(size_t cut, const unicode* arg, size_t resume) {
  size_t n = dataLength();
  size_t alen = dt::length(arg);
  size_t tail = n - resume;
  unicode* buf = arena().newText(cut + alen + tail);
  if (cut) memcpy(buf, nodeValue, cut * sizeof(unicode));
  if (alen) memcpy(buf + cut, arg, alen * sizeof(unicode));
  if (tail) memcpy(buf + cut + alen, nodeValue + resume, tail * sizeof(unicode));
  adoptValue(buf);  // arg may point into the old data: it goes only now
}

const unicode* CharacterDataImpl::getData() {
  resetError();
  return nodeValue;
}

DOM::DOMException* CharacterDataImpl::setData(const unicode* data) {
  if (int code = gateModify()) return returnError(code);
  adoptValue(arena().copyText(data));
  resetError();
  return nullptr;
}

int CharacterDataImpl::getLength() {
  resetError();
  return dt::toInt(dataLength());
}

// The end is offset + count capped at the length, computed without overflow.
const unicode* CharacterDataImpl::substringData(int offset, int count) {
  size_t n = dataLength();
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) >= n) {
    registerError(DOM::INDEX_SIZE_ERR);
    return nullptr;
  }
  size_t avail = n - static_cast<size_t>(offset);
  size_t take = static_cast<size_t>(count) < avail ? static_cast<size_t>(count) : avail;
  vantix::DomArena& a = arena();
  auto* x = static_cast<vantix::DomArena::NodeExtras*>(ownExtras(true));
  unicode* s = a.copyText(nodeValue + offset, take);
  a.freeText(x->substr);
  x->substr = s;
  resetError();
  return s;
}

DOM::DOMException* CharacterDataImpl::appendData(const unicode* arg) {
  if (int code = gateModify()) return returnError(code);
  size_t n = dataLength();
  if (dt::length(arg)) splice(n, arg, n);
  resetError();
  return nullptr;
}

DOM::DOMException* CharacterDataImpl::insertData(int offset, const unicode* arg) {
  if (int code = gateModify()) return returnError(code);
  size_t n = dataLength();
  if (offset < 0 || static_cast<size_t>(offset) >= n) return returnError(DOM::INDEX_SIZE_ERR);
  if (dt::length(arg)) splice(static_cast<size_t>(offset), arg, static_cast<size_t>(offset));
  resetError();
  return nullptr;
}

DOM::DOMException* CharacterDataImpl::deleteData(int offset, int count) {
  return replaceData(offset, count, nullptr);
}

DOM::DOMException* CharacterDataImpl::replaceData(int offset, int count, const unicode* arg) {
  if (int code = gateModify()) return returnError(code);
  size_t n = dataLength();
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) >= n) {
    return returnError(DOM::INDEX_SIZE_ERR);
  }
  size_t from = static_cast<size_t>(offset);
  size_t avail = n - from;
  size_t end = from + (static_cast<size_t>(count) < avail ? static_cast<size_t>(count) : avail);
  splice(from, arg, end);
  resetError();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Text.

TextImpl::TextImpl(DocumentImpl* doc, const unicode* data, int offset, int length)
    : CharacterDataForward(doc, DOM::TEXT_NODE, data, offset, length) {}

TextImpl::TextImpl(DocumentImpl* doc, int kind, const unicode* data, int offset, int length)
    : CharacterDataForward(doc, kind, data, offset, length) {}

TextImpl::TextImpl(const TextImpl& other) : CharacterDataForward(other) {}

TextImpl::TextImpl(DocumentImpl* doc, const unicode* data, size_t units, Readable r)
    : CharacterDataForward(doc, DOM::TEXT_NODE, data, units, r) {}

TextImpl* TextImpl::appendNew(NodeImpl* parent, const unicode* data, size_t units) {
  if (!parent->takesNewChild(DOM::TEXT_NODE)) return nullptr;
  DocumentImpl* doc = parent->document;
  // As TextImpl(doc, data, 0, units) (a run longer than an int takes
  // nothing there), reading several units at a time.
  const int length = static_cast<int>(units);
  const size_t take = length > 0 ? static_cast<size_t>(length) : 0;
  TextImpl* t = new (doc) TextImpl(doc, data, take, Readable());
  parent->appendNew(t);
  return t;
}

NodeImpl* TextImpl::clone() { return new (document) TextImpl(*this); }

const unicode* TextImpl::getNodeName() {
  resetError();
  return kTextName;
}

// The parent's write check comes first too: once the text is cut, the tail
// must be insertable or it would be lost.
DOM::Text* TextImpl::splitText(int offset) {
  int code = gateModify();
  if (!code && parentNode) code = parentNode->gateModify();
  size_t n = dataLength();
  if (!code && (offset < 0 || static_cast<size_t>(offset) >= n)) code = DOM::INDEX_SIZE_ERR;
  if (code) {
    registerError(code);
    return nullptr;
  }
  size_t at = static_cast<size_t>(offset);
  NodeImpl* tail = clone();  // same kind: a CDATA section splits into two
  tail->adoptValue(arena().copyText(nodeValue + at, n - at));
  adoptValue(arena().copyText(nodeValue, at));
  if (parentNode) parentNode->linkBefore(tail, nextSibling);
  resetError();
  return static_cast<DOM::Text*>(tail->getInterface());
}

// ---------------------------------------------------------------------------
// CDATA section and comment.

CDATASectionImpl::CDATASectionImpl(DocumentImpl* doc, const unicode* data, int offset, int length)
    : CharacterDataForward(doc, DOM::CDATA_SECTION_NODE, data, offset, length) {}

CDATASectionImpl::CDATASectionImpl(const CDATASectionImpl& other) : CharacterDataForward(other) {}

NodeImpl* CDATASectionImpl::clone() { return new (document) CDATASectionImpl(*this); }

const unicode* CDATASectionImpl::getNodeName() {
  resetError();
  return kCdataName;
}

CommentImpl::CommentImpl(DocumentImpl* doc, const unicode* data)
    : CharacterDataForward(doc, DOM::COMMENT_NODE, data, 0,
                           data ? dt::toInt(DSunilen(data)) : 0) {}

CommentImpl::CommentImpl(const CommentImpl& other) : CharacterDataForward(other) {}

NodeImpl* CommentImpl::clone() { return new (document) CommentImpl(*this); }

const unicode* CommentImpl::getNodeName() {
  resetError();
  return kCommentName;
}
