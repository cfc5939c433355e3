// NodeImpl: what every node shares. Tree links and the checked tree
// operations, the error convention, change counts, iterative clone and
// destroy, and node placement in the document's storage.
#include <stdint.h>

#include "dom/dom_arena.h"
#include "dom/dom_text.h"
#include "dom/named_node_map.h"
#include "dom/node_lists.h"
#include "vantix/dom_impl.h"

using vantix::DomArena;

// Bit n set: a node of type n may be a child of a node of the index's type.
const int NodeImpl::allowedChildren[13] = {
    0,      // 0
    0x1ba,  // element: element, text, CDATA, entity reference, PI, comment
    0x28,   // attribute: text, entity reference
    0,      // text
    0,      // CDATA section
    0x1ba,  // entity reference
    0x1ba,  // entity
    0,      // processing instruction
    0,      // comment
    0x19a,  // document: element, text, CDATA, PI, comment
    0,      // document type
    0x1ba,  // document fragment
    0,      // notation
};

// ---------------------------------------------------------------------------
// Storage. Each node is preceded by a header naming the arena it came from
// (0 for the heap), so that `delete` can give the memory back.

namespace {
constexpr size_t kHeader = sizeof(uintptr_t);  // keeps the node 8-byte aligned
}

void* NodeImpl::operator new(size_t size, DocumentImpl* doc) {
  char* raw;
  uintptr_t tag = 0;
  if (doc) {
    DomArena& a = doc->storage();
    raw = static_cast<char*>(a.allocate(size + kHeader));
    tag = reinterpret_cast<uintptr_t>(&a);
    a.nodeMade();
  } else {
    raw = static_cast<char*>(::operator new(size + kHeader));
  }
  *reinterpret_cast<uintptr_t*>(raw) = tag;
  return raw + kHeader;
}

void NodeImpl::operator delete(void* p, size_t size) {
  if (!p) return;
  char* raw = static_cast<char*>(p) - kHeader;
  uintptr_t tag = *reinterpret_cast<uintptr_t*>(raw);
  if (!tag) {
    ::operator delete(raw);
    return;
  }
  DomArena* a = reinterpret_cast<DomArena*>(tag);
  a->release(raw, size + kHeader);
  if (a->nodeGone()) DocumentImpl::reap(a);
}

void NodeImpl::operator delete(void* p, DocumentImpl* doc) {
  // Only reached when a constructor throws; the memory stays with the arena.
  if (!p) return;
  if (doc) {
    doc->storage().nodeGone();
  } else {
    ::operator delete(static_cast<char*>(p) - kHeader);
  }
}

DomArena& NodeImpl::arena() const { return document->storage(); }

// ---------------------------------------------------------------------------
// Construction and destruction.

NodeImpl::NodeImpl(DocumentImpl* doc, int kind, const unicode* name, const unicode* value)
    : nodeName(nullptr),
      nodeValue(nullptr),
      document(doc),
      parentNode(nullptr),
      firstChild(nullptr),
      lastChild(nullptr),
      nextSibling(nullptr),
      previousSibling(nullptr),
      holder(nullptr),
      changeCount(0),
      nodeKind(static_cast<unsigned char>(kind)),
      readonly(false),
      hasTagLists(false),
      loose(false),
      hasExtras(false),
      pendingText(false) {
  // A document constructs its storage after this part: it passes no texts.
  // Names are shared within the document (see DomArena::intern).
  if (name) nodeName = doc->storage().intern(name);
  if (value) nodeValue = doc->storage().copyText(value);
  // Every node but the document starts detached.
  if (kind != DOM::DOCUMENT_NODE) markLoose();
}

NodeImpl::NodeImpl(const NodeImpl& other)
    : DOM::Node(),
      nodeName(other.nodeName),  // shared, like every name of the document
      nodeValue(other.arena().copyText(other.nodeValue)),
      document(other.document),
      parentNode(nullptr),
      firstChild(nullptr),
      lastChild(nullptr),
      nextSibling(nullptr),
      previousSibling(nullptr),
      holder(nullptr),
      changeCount(other.changeCount),
      nodeKind(other.nodeKind),
      readonly(false),
      hasTagLists(false),
      loose(false),
      hasExtras(false),
      pendingText(false) {
  if (nodeKind != DOM::DOCUMENT_NODE) markLoose();
}

NodeImpl::~NodeImpl() {
  markHeld();  // a released node is no longer a loose root
  if (hasTagLists && document != this) document->forgetListRoot(this);
  releaseOwnStorage();
}

// The name is not released: it belongs to the document's name table.
void NodeImpl::releaseOwnStorage() {
  nodeName = nullptr;
  if (!nodeValue && !hasExtras) return;
  DomArena& a = arena();
  a.freeText(nodeValue);
  nodeValue = nullptr;
  if (!hasExtras) return;
  hasExtras = false;
  if (DomArena::NodeExtras* x = a.extras(this, false)) {
    ChildNodeList::destroyList(static_cast<ChildNodeList*>(x->lists));
    a.freeText(x->substr);
    a.dropExtras(this);
  }
}

void* NodeImpl::ownExtras(bool make) {
  DomArena::NodeExtras* x = arena().extras(this, make);
  if (x) hasExtras = true;
  return x;
}

ChildNodeList* NodeImpl::childLists() const {
  if (!hasExtras) return nullptr;
  DomArena::NodeExtras* x = arena().extras(this, false);
  return x ? static_cast<ChildNodeList*>(x->lists) : nullptr;
}

void NodeImpl::cloneExtras(NodeImpl*) {}

void NodeImpl::releaseHeld(NodeImpl*&) {}

// ---------------------------------------------------------------------------
// Checks, state and the error convention.

bool NodeImpl::isReadOnly() const { return readonly || document->isLocked(); }

bool NodeImpl::allowsChildType(int type) const {
  return type > 0 && type <= 12 && ((allowedChildren[nodeKind] >> type) & 1) != 0;
}

bool NodeImpl::isChildAllowed(const DOM::Node* child) const {
  const NodeImpl* c = of(const_cast<DOM::Node*>(child));
  return c && allowsChildType(c->nodeKind);
}

int NodeImpl::gateModify() const { return isReadOnly() ? DOM::NO_MODIFICATION_ALLOWED_ERR : 0; }

bool NodeImpl::checkName(const unicode*) const { return true; }

void NodeImpl::clearNodeValue() {
  if (!nodeValue) return;
  arena().freeText(nodeValue);
  nodeValue = nullptr;
}

void NodeImpl::addChildNodeList(ChildNodeList* list) {
  DomArena::NodeExtras* x = static_cast<DomArena::NodeExtras*>(ownExtras(true));
  if (!x->lists) {
    x->lists = list;
  } else {
    list->appendTo(static_cast<ChildNodeList*>(x->lists));
  }
}

DOM::DOMException* NodeImpl::returnError(int code) {
  if (!code) return nullptr;
  DOMExceptionImpl* e = new DOMExceptionImpl(code, nullptr);
  if (document->exceptionsEnabled()) throw static_cast<DOM::DOMException*>(e);
  return e;
}

void NodeImpl::registerError(int code) {
  DOMExceptionImpl raised(code, nullptr);
  document->setError(&raised);
  if (document->exceptionsEnabled()) {
    throw static_cast<DOM::DOMException*>(new DOMExceptionImpl(raised));
  }
}

void NodeImpl::resetError() {
  if (document->lastErrorImpl()) document->setError(nullptr);
}

void NodeImpl::incChangeCount() {
  ++changeCount;
  // Tag-name lists never look into attributes, so changes there leave them.
  if (nodeKind != DOM::ATTRIBUTE_NODE) document->noteTreeChange();
}

void NodeImpl::adoptValue(unicode* value) {
  unicode* old = nodeValue;
  nodeValue = value;
  arena().freeText(old);
  valueChanged();
}

void NodeImpl::valueChanged() {
  // An attribute caches the joined text of its children.
  if (parentNode && parentNode->nodeKind == DOM::ATTRIBUTE_NODE) {
    static_cast<AttrImpl*>(parentNode)->dropValueCache();
  }
}

// ---------------------------------------------------------------------------
// Common DOM::Node operations.

const unicode* NodeImpl::getNodeName() {
  resetError();
  return nodeName;
}

const unicode* NodeImpl::getNodeValue() {
  resetError();
  return nodeValue;
}

DOM::DOMException* NodeImpl::setNodeValue(const unicode* value) {
  if (int code = gateModify()) return returnError(code);
  adoptValue(arena().copyText(value));
  resetError();
  return nullptr;
}

short NodeImpl::getNodeType() {
  resetError();
  return nodeKind;
}

DOM::Node* NodeImpl::getParentNode() {
  resetError();
  return iface(parentNode);
}

DOM::NodeList* NodeImpl::getChildNodes() {
  resetError();
  realizeChildren();
  // One live list serves every caller: the lists would all show the same.
  if (ChildNodeList* lists = childLists()) return lists;
  // The entry first: once the list is made, nothing is left to fail.
  ownExtras(true);
  ChildNodeList* list = ChildNodeList::make(this);
  addChildNodeList(list);
  return list;
}

DOM::Node* NodeImpl::getFirstChild() {
  resetError();
  realizeChildren();
  return iface(firstChild);
}

DOM::Node* NodeImpl::getLastChild() {
  resetError();
  realizeChildren();
  return iface(lastChild);
}

DOM::Node* NodeImpl::getPreviousSibling() {
  resetError();
  return iface(previousSibling);
}

DOM::Node* NodeImpl::getNextSibling() {
  resetError();
  return iface(nextSibling);
}

DOM::NamedNodeMap* NodeImpl::getAttributes() {
  resetError();
  return nullptr;
}

DOM::Document* NodeImpl::getOwnerDocument() {
  resetError();
  return document;
}

int NodeImpl::hasChildNodes() {
  resetError();
  return (firstChild || pendingText) ? 1 : 0;
}

DOM::DOMException* NodeImpl::getLastError() { return document->lastErrorImpl(); }

// ---------------------------------------------------------------------------
// Tree operations.

void NodeImpl::linkBefore(NodeImpl* child, NodeImpl* refChild) {
  NodeImpl* prev = refChild ? refChild->previousSibling : lastChild;
  child->markHeld();
  child->parentNode = this;
  child->previousSibling = prev;
  child->nextSibling = refChild;
  if (prev) {
    prev->nextSibling = child;
  } else {
    firstChild = child;
  }
  if (refChild) {
    refChild->previousSibling = child;
  } else {
    lastChild = child;
  }
  incChangeCount();
}

void NodeImpl::unlink(NodeImpl* child) {
  if (child->previousSibling) {
    child->previousSibling->nextSibling = child->nextSibling;
  } else {
    firstChild = child->nextSibling;
  }
  if (child->nextSibling) {
    child->nextSibling->previousSibling = child->previousSibling;
  } else {
    lastChild = child->previousSibling;
  }
  child->parentNode = child->nextSibling = child->previousSibling = nullptr;
  child->markLoose();
  incChangeCount();
}

// All checks come before any change, so a refused insertion changes nothing.
// Inserting a node before itself is accepted and changes nothing.
int NodeImpl::insertChecked(NodeImpl* newChild, NodeImpl* refChild) {
  realizeChildren();
  if (isReadOnly()) return DOM::NO_MODIFICATION_ALLOWED_ERR;
  if (!newChild || newChild->document != document || newChild->nodeKind == DOM::DOCUMENT_NODE) {
    return DOM::WRONG_DOCUMENT_ERR;
  }
  if (refChild && refChild->parentNode != this) return DOM::NOT_FOUND_ERR;
  if (newChild == this) return DOM::HIERARCHY_REQUEST_ERR;
  // Only a node with children can be an ancestor of this node.
  if (newChild->firstChild) {
    for (NodeImpl* a = parentNode; a; a = a->parentNode) {
      if (a == newChild) return DOM::HIERARCHY_REQUEST_ERR;
    }
  }

  if (newChild->nodeKind == DOM::DOCUMENT_FRAGMENT_NODE) {
    for (NodeImpl* c = newChild->firstChild; c; c = c->nextSibling) {
      if (!allowsChildType(c->nodeKind)) return DOM::HIERARCHY_REQUEST_ERR;
    }
    if (newChild->firstChild && newChild->isReadOnly()) return DOM::NO_MODIFICATION_ALLOWED_ERR;
    while (NodeImpl* c = newChild->firstChild) {
      newChild->unlink(c);
      linkBefore(c, refChild);
    }
    incChangeCount();
    return 0;
  }

  if (!allowsChildType(newChild->nodeKind)) return DOM::HIERARCHY_REQUEST_ERR;
  NodeImpl* oldParent = newChild->parentNode;
  // The node must leave its old parent first; if that parent refuses, so do we.
  if (oldParent && oldParent->isReadOnly()) return DOM::NO_MODIFICATION_ALLOWED_ERR;
  if (newChild == refChild) return 0;
  if (oldParent) oldParent->unlink(newChild);
  linkBefore(newChild, refChild);
  if (newChild->nodeKind == DOM::ELEMENT_NODE) {
    ElementImpl* e = static_cast<ElementImpl*>(newChild);
    if (DOM::Attr* id = e->getIdAttr()) {
      document->addId(e, static_cast<AttrImpl*>(id->getAttrImpl())->getValue());
    }
  }
  return 0;
}

int NodeImpl::removeChecked(NodeImpl* oldChild) {
  realizeChildren();
  if (isReadOnly()) return DOM::NO_MODIFICATION_ALLOWED_ERR;
  if (!oldChild || oldChild->parentNode != this) return DOM::NOT_FOUND_ERR;
  unlink(oldChild);
  if (oldChild->nodeKind == DOM::ELEMENT_NODE) {
    ElementImpl* e = static_cast<ElementImpl*>(oldChild);
    if (DOM::Attr* id = e->getIdAttr()) {
      document->removeId(static_cast<AttrImpl*>(id->getAttrImpl())->getValue());
    }
  }
  return 0;
}

DOM::Node* NodeImpl::insertBefore(DOM::Node* newChild, DOM::Node* refChild) {
  NodeImpl* n = of(newChild);
  if (int code = insertChecked(n, of(refChild))) {
    registerError(code);
    return nullptr;
  }
  resetError();
  return n->getInterface();
}

DOM::Node* NodeImpl::appendChild(DOM::Node* newChild) { return insertBefore(newChild, nullptr); }

// The old child is checked before anything moves: a missing old child must
// not leave the new one appended.
DOM::Node* NodeImpl::replaceChild(DOM::Node* newChild, DOM::Node* oldChild) {
  NodeImpl* n = of(newChild);
  NodeImpl* old = of(oldChild);
  int code = 0;
  if (isReadOnly()) {
    code = DOM::NO_MODIFICATION_ALLOWED_ERR;
  } else if (!n || n->document != document || n->nodeKind == DOM::DOCUMENT_NODE) {
    code = DOM::WRONG_DOCUMENT_ERR;
  } else if (!old || old->parentNode != this) {
    code = DOM::NOT_FOUND_ERR;
  } else {
    code = insertChecked(n, old);
  }
  if (code) {
    registerError(code);
    return nullptr;
  }
  if (n != old) removeChecked(old);  // cannot fail: old is our child, we are writable
  resetError();
  return old->getInterface();
}

DOM::Node* NodeImpl::removeChild(DOM::Node* oldChild) {
  NodeImpl* old = of(oldChild);
  if (int code = removeChecked(old)) {
    registerError(code);
    return nullptr;
  }
  resetError();
  return old->getInterface();
}

// Copies without recursion: the source is walked in document order along its
// links while the copy's parent follows along the copy's links.
NodeImpl* NodeImpl::cloneTree(bool deep) {
  NodeImpl* top = clone();
  cloneExtras(top);
  if (!deep) return top;
  if (pendingText) {
    // The copy's text child is as pending as ours (linking it would count).
    top->nodeValue = arena().copyText(nodeValue);
    top->pendingText = true;
    ++top->changeCount;
    return top;
  }
  NodeImpl* src = firstChild;
  NodeImpl* dst = top;
  while (src) {
    NodeImpl* c = src->clone();
    src->cloneExtras(c);
    dst->linkBefore(c, nullptr);
    if (src->firstChild) {
      dst = c;
      src = src->firstChild;
      continue;
    }
    while (!src->nextSibling) {
      src = src->parentNode;
      if (src == this) return top;
      dst = dst->parentNode;
    }
    src = src->nextSibling;
  }
  return top;
}

DOM::Node* NodeImpl::cloneNode(int deep) {
  NodeImpl* c = cloneTree(deep != 0);
  resetError();
  return c->getInterface();
}

// Releases a detached subtree leaf first, without recursion and without
// change counts (nothing outside the subtree sees these links). Items held by
// maps of released nodes are released after it the same way. Nodes below the
// top were never loose roots and are released as held nodes.
//
// Releasing needs no memory: the items waiting for their turn are chained
// through their own sibling links (an item taken out of a map has no
// siblings), so a tree goes even when the heap is exhausted.
void NodeImpl::destroyTree(NodeImpl* top) {
  if (!top) return;
  NodeImpl* pending = nullptr;
  NodeImpl* n = top;
  for (;;) {
    while (n->firstChild) n = n->firstChild;
    NodeImpl* next = nullptr;
    NodeImpl* parent = nullptr;
    bool last = (n == top);
    if (!last) {
      parent = n->parentNode;
      next = n->nextSibling;
      parent->firstChild = next;
      if (next) {
        next->previousSibling = nullptr;
      } else {
        parent->lastChild = nullptr;
      }
      n->parentNode = n->nextSibling = nullptr;
    }
    n->releaseHeld(pending);
    delete n;
    if (last) {
      if (!pending) return;
      top = n = pending;
      pending = pending->nextSibling;
      top->nextSibling = nullptr;
      continue;
    }
    n = next ? next : parent;
  }
}

// Leaves whatever holds the node (parent, map, document) before releasing
// it. The unlink is unchecked: releasing a node must not be refused.
void NodeImpl::destroy() {
  if (holder) holder->detach(this);
  if (nodeKind == DOM::DOCUMENT_TYPE_NODE) document->releaseDocType(this);
  if (parentNode) parentNode->unlink(this);
  destroyTree(this);
}
