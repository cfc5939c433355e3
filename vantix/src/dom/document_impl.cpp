// DocumentImpl: node factory, last error and exception switch, name checks,
// lock, tag-name list registry, DOM implementation; and the error object.
#include <string.h>

#include <algorithm>
#include <memory>

#include "dom/dom_arena.h"
#include "dom/dom_text.h"
#include "dom/node_lists.h"
#include "vantix/dom_impl.h"

namespace dt = vantix::domtext;

namespace {
constexpr dt::Fixed kDocumentName(u"#document");
constexpr dt::Fixed kXml(u"XML");
constexpr dt::Fixed kVantix(u"VANTIX");
constexpr dt::Fixed kVersion(u"1.0");
constexpr dt::Fixed kPiEnd(u"?>");
}  // namespace

// ---------------------------------------------------------------------------
// The error object.

DOMExceptionImpl::DOMExceptionImpl(int c, const unicode* text) : message(nullptr), code(c) {
  if (text) {
    size_t n = DSunilen(text);
    message = new unicode[n + 1];
    DSmemcpy(message, text, (n + 1) * sizeof(unicode));
  }
}

DOMExceptionImpl::DOMExceptionImpl(const DOMExceptionImpl& other)
    : DOMExceptionImpl(other.code, other.message) {}

DOMExceptionImpl::~DOMExceptionImpl() { delete[] message; }

// ---------------------------------------------------------------------------
// Life cycle.

DocumentImpl::DocumentImpl()
    : NodeForward(this, DOM::DOCUMENT_NODE, nullptr, nullptr),
      locked(false),
      doCheckNames(true),
      throwExceptions(false),
      docType(nullptr),
      lastError(nullptr),
      listVector(nullptr),
      listLocked(false),
      treeChanges(0),
      destroyed(false),
      looseRoots(0),
      nodeArena(std::make_unique<vantix::DomArena>()) {
  nodeArena->setOwner(this);
}

DocumentImpl::~DocumentImpl() {
  // Our own texts live in nodeArena, which goes before the NodeImpl part.
  releaseOwnStorage();
  delete lastError;
  delete listVector;
}

DOM::Document* DocumentImpl::newDocument() {
  return new (static_cast<DocumentImpl*>(nullptr)) DocumentImpl();
}

NodeImpl* DocumentImpl::clone() {
  DocumentImpl* d = new (static_cast<DocumentImpl*>(nullptr)) DocumentImpl();
  d->locked = locked;
  d->doCheckNames = doCheckNames;
  d->throwExceptions = throwExceptions;
  return d;
}

// A copy of a document is a new empty document with the same switches; the
// tree is not copied (its nodes would belong to this document).
DOM::Node* DocumentImpl::cloneNode(int) {
  NodeImpl* d = clone();
  resetError();
  return d->getInterface();
}

// Releases the tree, the document types, the last error and the registered
// lists. The storage stays while detached nodes of this document live. When
// none lives, every node of the document is in its tree (or held by it), so
// nothing outside can reach them: the storage goes at once, its texts wiped,
// without a walk over the nodes.
void DocumentImpl::destroy() {
  if (destroyed) return;
  if (looseRoots == 0) {
    releaseRest();
    delete this;  // the arena wipes every text and gives its blocks back
    return;
  }
  while (NodeImpl* c = firstChild) {
    unlink(c);
    destroyTree(c);
  }
  if (docType) {
    NodeImpl* dt = of(docType);
    docType = nullptr;
    destroyTree(dt);
  }
  for (NodeImpl* old : retiredDocTypes) destroyTree(old);
  retiredDocTypes.clear();
  retiredDocTypes.shrink_to_fit();
  releaseRest();
  if (nodeArena->liveNodes() == 0) delete this;
}

// The last error, the registered lists and the document's own texts; the
// document counts as destroyed from here on.
void DocumentImpl::releaseRest() {
  setError(nullptr);
  listLocked = true;
  if (listVector) {
    for (TagNameNodeList* l : *listVector) delete l;
    delete listVector;
    listVector = nullptr;
  }
  releaseOwnStorage();
  destroyed = true;
}

void DocumentImpl::reap(vantix::DomArena* a) {
  DocumentImpl* d = static_cast<DocumentImpl*>(a->owner());
  if (d && d->destroyed) delete d;
}

void DocumentImpl::releaseDocType(NodeImpl* node) {
  if (docType && of(docType) == node) {
    docType = nullptr;
    node->markLoose();
    return;
  }
  auto it = std::find(retiredDocTypes.begin(), retiredDocTypes.end(), node);
  if (it != retiredDocTypes.end()) {
    retiredDocTypes.erase(it);
    node->markLoose();
  }
}

// ---------------------------------------------------------------------------
// Error state and lists.

void DocumentImpl::setError(const DOMExceptionImpl* e) {
  delete lastError;
  lastError = e ? new DOMExceptionImpl(*e) : nullptr;
}

int DocumentImpl::enableExceptions(int on) {
  throwExceptions = (on != 0);
  return throwExceptions ? 1 : 0;
}

void DocumentImpl::addId(ElementImpl*, const unicode*) {}

void DocumentImpl::removeId(const unicode*) {}

DOM::Element* DocumentImpl::findElementById(const unicode*) { return nullptr; }

bool DocumentImpl::registerNodeList(TagNameNodeList* list) {
  if (listLocked) return false;
  if (!listVector) listVector = new std::vector<TagNameNodeList*>();
  listVector->push_back(list);
  return true;
}

void DocumentImpl::deregisterNodeList(TagNameNodeList* list) {
  if (listLocked || !listVector) return;
  auto it = std::find(listVector->begin(), listVector->end(), list);
  if (it == listVector->end()) return;
  *it = listVector->back();
  listVector->pop_back();
}

void DocumentImpl::forgetListRoot(NodeImpl* root) {
  if (listLocked || !listVector) return;
  for (TagNameNodeList* l : *listVector) {
    if (l->root() == root) l->rootGone();
  }
}

// ---------------------------------------------------------------------------
// Node operations where a document differs.

const unicode* DocumentImpl::getNodeName() {
  resetError();
  return kDocumentName;
}

DOM::Document* DocumentImpl::getOwnerDocument() {
  resetError();
  return nullptr;
}

DOM::NamedNodeMap* DocumentImpl::getAttributes() {
  resetError();
  return nullptr;
}

DOM::Element* DocumentImpl::getDocumentElement() {
  for (NodeImpl* c = firstChild; c; c = c->nextSibling) {
    if (c->nodeKind == DOM::ELEMENT_NODE) return static_cast<ElementImpl*>(c);
  }
  return nullptr;
}

DOM::NodeList* DocumentImpl::getElementsByTagName(const unicode* tagName) {
  resetError();
  return new TagNameNodeList(this, tagName);
}

int DocumentImpl::hasFeature(const unicode* feature, const unicode* version) {
  if (!feature) return 0;
  if (DSuniicmp(feature, kXml) != 0 && DSuniicmp(feature, kVantix) != 0) return 0;
  if (!version || !version[0] || DSunicmp(version, kVersion) == 0) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Factory.

DOM::Element* DocumentImpl::createElement(const unicode* tagName) {
  checkName(tagName);
  resetError();
  return new (this) ElementImpl(this, tagName);
}

DOM::DocumentFragment* DocumentImpl::createDocumentFragment() {
  resetError();
  return new (this) DocumentFragmentImpl(this);
}

DOM::Text* DocumentImpl::createTextNode(const unicode* data, int offset, int length) {
  if (offset < 0 || length < 0) {
    registerError(DOM::INDEX_SIZE_ERR);
    return nullptr;
  }
  resetError();
  return new (this) TextImpl(this, data, offset, length);
}

DOM::Comment* DocumentImpl::createComment(const unicode* data) {
  resetError();
  return new (this) CommentImpl(this, data);
}

DOM::CDATASection* DocumentImpl::createCDATASection(const unicode* data, int offset, int length) {
  if (offset < 0 || length < 0) {
    registerError(DOM::INDEX_SIZE_ERR);
    return nullptr;
  }
  resetError();
  return new (this) CDATASectionImpl(this, data, offset, length);
}

DOM::ProcessingInstruction* DocumentImpl::createProcessingInstruction(const unicode* target,
                                                                      const unicode* data) {
  if (doCheckNames) {
    checkName(target);
    bool reserved = target && DSuninlen(target, 3) == 3 && DSuninicmp(target, kXml, 3) == 0;
    bool badData = data && DSuninlen(data, 2) == 2 && DSuniindex(data, kPiEnd) != nullptr;
    if (reserved || badData) {
      registerError(DOM::INVALID_CHARACTER_ERR);
      return nullptr;
    }
  }
  resetError();
  return new (this) ProcessingInstructionImpl(this, target, data);
}

DOM::Attr* DocumentImpl::createAttribute(const unicode* name) {
  checkName(name);
  resetError();
  return new (this) AttrImpl(this, name);
}

DOM::EntityReference* DocumentImpl::createEntityReference(const unicode* name) {
  checkName(name);
  resetError();
  return new (this) EntityReferenceImpl(this, name);
}

DOM::Notation* DocumentImpl::createNotation(const unicode* name, const unicode* publicId,
                                            const unicode* systemId) {
  checkName(name);
  resetError();
  return new (this) NotationImpl(this, name, publicId, systemId);
}

DOM::Entity* DocumentImpl::createEntity(const unicode* name, const unicode* publicId,
                                        const unicode* systemId, const unicode* notationName) {
  checkName(name);
  resetError();
  return new (this) EntityImpl(this, name, publicId, systemId, notationName);
}

// An earlier document type is kept (callers may still hold it) and released
// with the document.
DOM::DocumentType* DocumentImpl::createDocumentType(const unicode* name) {
  // Room for the retired one first: a new type that could not be stored
  // would be a loose node nobody holds, keeping the whole document alive.
  if (docType) retiredDocTypes.reserve(retiredDocTypes.size() + 1);
  DocumentTypeImpl* t = new (this) DocumentTypeImpl(this, name);
  if (docType) retiredDocTypes.push_back(of(docType));
  docType = t;
  t->markHeld();
  return t;
}
