// NamedNodeMapImpl: the attributes of an element, or the entities or the
// notations of a document type. Items keep the order they were added in; a
// replaced item keeps its place. The map owns what it holds, and holds only
// nodes of its one item type that no other map holds.
#include <new>

#include "dom/dom_text.h"
#include "dom/named_node_map.h"
#include "vantix/dom_impl.h"

namespace dt = vantix::domtext;

NamedNodeMapImpl::NamedNodeMapImpl(NodeImpl* o, int type)
    : owner(o), needSort(false), itemType(type) {}

NamedNodeMapImpl* NamedNodeMapImpl::make(NodeImpl* owner, int itemType) {
  void* p = owner->arena().allocate(sizeof(NamedNodeMapImpl));
  return new (p) NamedNodeMapImpl(owner, itemType);
}

void NamedNodeMapImpl::release(NamedNodeMapImpl* map) {
  if (!map) return;
  while (map->nodeList.size()) {
    NodeImpl* n = map->take(static_cast<int>(map->nodeList.size() - 1));
    NodeImpl::destroyTree(n);
  }
  vantix::DomArena& a = map->owner->arena();
  map->nodeList.free(a);
  map->~NamedNodeMapImpl();
  a.release(map, sizeof(NamedNodeMapImpl));
}

int NamedNodeMapImpl::findItem(const unicode* name) const {
  for (uint32_t i = 0; i < nodeList.size(); ++i) {
    const unicode* n = nodeList[i]->nodeName;
    if (n == name || dt::same(n, name)) return static_cast<int>(i);
  }
  return -1;
}

void NamedNodeMapImpl::addAttr(DOM::Node* node) {
  NodeImpl* n = NodeImpl::of(node);
  if (!n || n->nodeKind != DOM::ATTRIBUTE_NODE || owner->nodeKind != DOM::ELEMENT_NODE) return;
  AttrImpl* a = static_cast<AttrImpl*>(n);
  a->setInUse(true);
  if (a->isId()) owner->document->addId(static_cast<ElementImpl*>(owner), a->getValue());
}

void NamedNodeMapImpl::removeAttr(DOM::Node* node) {
  NodeImpl* n = NodeImpl::of(node);
  if (!n || n->nodeKind != DOM::ATTRIBUTE_NODE || owner->nodeKind != DOM::ELEMENT_NODE) return;
  AttrImpl* a = static_cast<AttrImpl*>(n);
  a->setInUse(false);
  if (a->isId()) owner->document->removeId(a->getValue());
}

int NamedNodeMapImpl::setChecked(NodeImpl* arg, NodeImpl** replaced) {
  *replaced = nullptr;
  if (!arg || arg->document != owner->document || arg->nodeKind == DOM::DOCUMENT_NODE) {
    return DOM::WRONG_DOCUMENT_ERR;
  }
  if (owner->isReadOnly()) return DOM::NO_MODIFICATION_ALLOWED_ERR;
  if (arg->nodeKind != itemType) return DOM::HIERARCHY_REQUEST_ERR;
  bool inUse = arg->holder ||
               (itemType == DOM::ATTRIBUTE_NODE && static_cast<AttrImpl*>(arg)->isInUse());
  if (inUse) return DOM::INUSE_ATTRIBUTE_ERR;
  vantix::DomArena& a = owner->arena();
  // Both names are the document's shared copies: equal names are one buffer.
  int i = -1;
  for (uint32_t k = 0; k < nodeList.size(); ++k) {
    if (nodeList[k]->nodeName == arg->nodeName) {
      i = static_cast<int>(k);
      break;
    }
  }
  if (i < 0) {
    nodeList.push(a, arg);
    arg->holder = this;
    arg->markHeld();
    addAttr(arg->getInterface());
    needSort = true;
    return 0;
  }
  NodeImpl* old = nodeList[static_cast<uint32_t>(i)];
  removeAttr(old->getInterface());
  old->holder = nullptr;
  old->markLoose();
  nodeList[static_cast<uint32_t>(i)] = arg;
  arg->holder = this;
  arg->markHeld();
  addAttr(arg->getInterface());
  *replaced = old;
  return 0;
}

void NamedNodeMapImpl::reserve(uint32_t n) { nodeList.reserve(owner->arena(), n); }

bool NamedNodeMapImpl::holdsName(const unicode* sharedName) const {
  for (uint32_t k = 0; k < nodeList.size(); ++k) {
    if (nodeList[k]->nodeName == sharedName) return true;
  }
  return false;
}

// What setChecked does for an attribute that passed its checks and has no
// namesake here.
void NamedNodeMapImpl::addNew(AttrImpl* attr) {
  nodeList.push(owner->arena(), attr);
  attr->holder = this;
  attr->markHeld();
  attr->setInUse(true);
  if (attr->isId()) owner->document->addId(static_cast<ElementImpl*>(owner), attr->getValue());
  needSort = true;
}

NodeImpl* NamedNodeMapImpl::take(int index) {
  NodeImpl* n = nodeList[static_cast<uint32_t>(index)];
  nodeList.erase(static_cast<uint32_t>(index));
  removeAttr(n->getInterface());
  n->holder = nullptr;
  n->markLoose();
  return n;
}

void NamedNodeMapImpl::detach(NodeImpl* node) {
  for (uint32_t i = 0; i < nodeList.size(); ++i) {
    if (nodeList[i] == node) {
      take(static_cast<int>(i));
      return;
    }
  }
}

void NamedNodeMapImpl::takeAll(NodeImpl*& chain) {
  while (nodeList.size()) {
    NodeImpl* n = take(static_cast<int>(nodeList.size() - 1));
    n->nextSibling = chain;
    chain = n;
  }
}

NamedNodeMapImpl* NamedNodeMapImpl::cloneThis(NodeImpl* newOwner) const {
  NamedNodeMapImpl* m = make(newOwner, itemType);
  vantix::DomArena& a = newOwner->arena();
  for (uint32_t i = 0; i < nodeList.size(); ++i) {
    NodeImpl* c = nodeList[i]->cloneTree(true);
    m->nodeList.push(a, c);
    c->holder = m;
    c->markHeld();
    m->addAttr(c->getInterface());
  }
  m->needSort = needSort;
  return m;
}

DOM::Node* NamedNodeMapImpl::getNamedItem(const unicode* name) {
  int i = findItem(name);
  return i < 0 ? nullptr : nodeList[static_cast<uint32_t>(i)]->getInterface();
}

DOM::Node* NamedNodeMapImpl::setNamedItem(DOM::Node* arg) {
  NodeImpl* replaced = nullptr;
  if (int code = setChecked(NodeImpl::of(arg), &replaced)) {
    owner->registerError(code);
    return nullptr;
  }
  return NodeImpl::iface(replaced);
}

DOM::Node* NamedNodeMapImpl::removeNamedItem(const unicode* name) {
  int i = findItem(name);
  if (i < 0) {
    owner->registerError(DOM::NOT_FOUND_ERR);
    return nullptr;
  }
  return take(i)->getInterface();
}

DOM::Node* NamedNodeMapImpl::item(int index) {
  if (index < 0 || static_cast<uint32_t>(index) >= nodeList.size()) return nullptr;
  return nodeList[static_cast<uint32_t>(index)]->getInterface();
}

int NamedNodeMapImpl::getLength() { return dt::toInt(nodeList.size()); }
