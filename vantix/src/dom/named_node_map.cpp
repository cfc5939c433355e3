// NamedNodeMapImpl: the attributes of an element, or the entities or the
// notations of a document type. Items keep the order they were added in; a
// replaced item keeps its place. The map owns what it holds, and holds only
// nodes of its one item type that no other map holds.
#include <new>

#include "dom/dom_text.h"
#include "dom/named_node_map.h"
#include "vantix/dom_impl.h"

namespace dt = vantix::domtext;

// Keeps an ordered list of nodes that are looked up by name. Names are the document's shared
// copies, so two equal names are one address; a short list is walked and a longer one gets a hash
// index over those addresses, built by the first lookup that needs it. The index stores positions,
// so additions extend it and removals discard it. Each node taken in or out has its holder, its
// held or loose mark and, on an element, its ID registration updated together. The map and its
// arrays live in the owner's arena.
NamedNodeMapImpl::NamedNodeMapImpl(NodeImpl* o, int type)
    : owner(o),
      byName(nullptr),
      nameSlots(0),
      needSort(false),
      itemType(static_cast<unsigned char>(type)) {}

namespace {

// Maps of fewer items are walked: comparing a few addresses costs less than
// an index.
constexpr uint32_t kIndexFrom = 16;

// The multiplication spreads the address bits and the upper half of the product is used, because
// aligned addresses have equal low bits. The mask works only when slots is a power of two: with 64
// slots it keeps a value from 0 to 63.
inline uint32_t homeSlot(const unicode* sharedName, uint32_t slots) {
  uint64_t h = reinterpret_cast<uintptr_t>(sharedName) * 0x9E3779B97F4A7C15ULL;
  return static_cast<uint32_t>(h >> 32) & (slots - 1);
}

}  // namespace

// Sizes the table to at least twice the item count, so a probe always meets a free slot and ends.
// 40 items need 80 slots, so 64 doubles to 128.
bool NamedNodeMapImpl::ensureIndex() const {
  if (byName) return true;
  uint32_t slots = 64;
  while (slots < 2 * nodeList.size()) slots *= 2;
  try {
    byName = static_cast<uint32_t*>(owner->arena().allocate(slots * sizeof(uint32_t)));
  } catch (const std::bad_alloc&) {
    // Running out of memory here is no error for the caller, who walks the items instead.
    return false;
  }
  nameSlots = slots;
  for (uint32_t k = 0; k < slots; ++k) byName[k] = 0;
  for (uint32_t i = 0; i < nodeList.size(); ++i) {
    uint32_t k = homeSlot(nodeList[i]->nodeName, slots);
    while (byName[k]) k = (k + 1) & (slots - 1);
    byName[k] = i + 1;
  }
  return true;
}

// Expects the item to be in the list at pos already. With 64 slots, the 33rd item (pos 32) gives
// 66 > 64, so the table is dropped instead of passing half full.
void NamedNodeMapImpl::indexAdd(uint32_t pos) {
  if (!byName) return;
  if (2 * (pos + 1) > nameSlots) {
    dropIndex();  // made again, larger, by the next lookup
    return;
  }
  uint32_t k = homeSlot(nodeList[pos]->nodeName, nameSlots);
  while (byName[k]) k = (k + 1) & (nameSlots - 1);
  byName[k] = pos + 1;
}

void NamedNodeMapImpl::dropIndex() const {
  if (!byName) return;
  // The arena takes back a piece by its size, so nameSlots must still hold the allocated count
  // here.
  owner->arena().release(byName, nameSlots * sizeof(uint32_t));
  byName = nullptr;
  nameSlots = 0;
}

int NamedNodeMapImpl::position(const unicode* sharedName) const {
  if (nodeList.size() >= kIndexFrom && ensureIndex()) {
    // Probing wraps from the last slot to slot 0 and stops at the first free one, which proves the
    // name absent.
    for (uint32_t k = homeSlot(sharedName, nameSlots); byName[k]; k = (k + 1) & (nameSlots - 1)) {
      if (nodeList[byName[k] - 1]->nodeName == sharedName) return static_cast<int>(byName[k] - 1);
    }
    return -1;
  }
  for (uint32_t k = 0; k < nodeList.size(); ++k) {
    if (nodeList[k]->nodeName == sharedName) return static_cast<int>(k);
  }
  return -1;
}

NamedNodeMapImpl* NamedNodeMapImpl::make(NodeImpl* owner, int itemType) {
  void* p = owner->arena().allocate(sizeof(NamedNodeMapImpl));
  return new (p) NamedNodeMapImpl(owner, itemType);
}

// Items go from last to first, so no erase has to move later ones. The arena is fetched before the
// destructor runs, as the map's own memory is returned to it last.
void NamedNodeMapImpl::release(NamedNodeMapImpl* map) {
  if (!map) return;
  while (map->nodeList.size()) {
    NodeImpl* n = map->take(static_cast<int>(map->nodeList.size() - 1));
    NodeImpl::destroyTree(n);
  }
  vantix::DomArena& a = map->owner->arena();
  map->dropIndex();
  map->nodeList.free(a);
  map->~NamedNodeMapImpl();
  a.release(map, sizeof(NamedNodeMapImpl));
}

int NamedNodeMapImpl::findItem(const unicode* name) const {
  // Every item's name is its document's shared copy: a name the document
  // does not know is no item's.
  if (name && nodeList.size() >= kIndexFrom && ensureIndex()) {
    const unicode* shared = owner->arena().findName(name);
    return shared ? position(shared) : -1;
  }
  for (uint32_t i = 0; i < nodeList.size(); ++i) {
    const unicode* n = nodeList[i]->nodeName;
    // The address test settles shared names at once; a caller's own copy needs the text
    // comparison.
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

// Undoes addAttr. The ID is looked up by the attribute's value, so the value must still be the
// registered one.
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
  int i = position(arg->nodeName);
  if (i < 0) {
    // The push comes first because it may need memory: if it throws, arg has not been marked as
    // held.
    nodeList.push(a, arg);
    indexAdd(nodeList.size() - 1);
    arg->holder = this;
    arg->markHeld();
    addAttr(arg->getInterface());
    needSort = true;
    return 0;
  }
  NodeImpl* old = nodeList[static_cast<uint32_t>(i)];
  // The old attribute's ID is removed before the new one's is added; in the other order, equal ID
  // values could cost the new attribute its entry.
  removeAttr(old->getInterface());
  old->holder = nullptr;
  old->markLoose();
  // The index stays valid, since the new item has the same shared name at the same position.
  nodeList[static_cast<uint32_t>(i)] = arg;
  arg->holder = this;
  arg->markHeld();
  addAttr(arg->getInterface());
  *replaced = old;
  return 0;
}

void NamedNodeMapImpl::reserve(uint32_t n) { nodeList.reserve(owner->arena(), n); }

bool NamedNodeMapImpl::holdsName(const unicode* sharedName) const {
  return position(sharedName) >= 0;
}

// What setChecked does for an attribute that passed its checks and has no
// namesake here.
void NamedNodeMapImpl::addNew(AttrImpl* attr) {
  nodeList.push(owner->arena(), attr);
  indexAdd(nodeList.size() - 1);
  attr->holder = this;
  attr->markHeld();
  attr->setInUse(true);
  // The cast is unchecked, so the owner must be an element.
  if (attr->isId()) owner->document->addId(static_cast<ElementImpl*>(owner), attr->getValue());
  needSort = true;
}

// The index must be in range; it is not checked. The node comes back loose, and the caller must
// place or destroy it.
NodeImpl* NamedNodeMapImpl::take(int index) {
  NodeImpl* n = nodeList[static_cast<uint32_t>(index)];
  nodeList.erase(static_cast<uint32_t>(index));
  // Removing item 3 moves item 4 to position 3 while its slot still says 5, so the old index
  // cannot be kept.
  dropIndex();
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

// Taking from the end and linking in front keeps map order: A, B, C becomes A, B, C, then the
// former chain.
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
    // No index upkeep is needed, as a map just made has none.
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
  // Negative values are refused before the cast, which would turn them into large unsigned
  // numbers.
  if (index < 0 || static_cast<uint32_t>(index) >= nodeList.size()) return nullptr;
  return nodeList[static_cast<uint32_t>(index)]->getInterface();
}

int NamedNodeMapImpl::getLength() { return dt::toInt(nodeList.size()); }
