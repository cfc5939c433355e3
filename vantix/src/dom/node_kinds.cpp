// Node kinds other than character data: elements and their attributes,
// processing instructions, entity references, entities, notations, document
// types and fragments.
#include <string.h>

#include "dom/dom_arena.h"
#include "dom/dom_text.h"
#include "dom/named_node_map.h"
#include "dom/node_lists.h"
#include "vantix/dom_impl.h"

namespace dt = vantix::domtext;

namespace {
// getAttribute returns this for a name the element doesn't have, so the caller gets a readable,
// zero-terminated text. An attribute that is present but has no value gives null instead.
const unicode kEmptyText[1] = {0};
}

// ---------------------------------------------------------------------------
// Element.

ElementImpl::ElementImpl(DocumentImpl* doc, const unicode* tagName)
    : NodeForward(doc, DOM::ELEMENT_NODE, tagName, nullptr),
      isMapped(false),
      attributes(nullptr),
      idAttr(nullptr) {}

// The copy starts without a map; cloneExtras gives it a copy of ours.
ElementImpl::ElementImpl(const ElementImpl& other)
    : NodeForward(other), isMapped(other.isMapped), attributes(nullptr), idAttr(nullptr) {}

// Releases the map alone. The attributes in it are handed over by releaseHeld, which moves them to
// a list for the caller to deal with.
ElementImpl::~ElementImpl() {
  if (attributes) NamedNodeMapImpl::release(attributes);
}

NodeImpl* ElementImpl::clone() { return new (document) ElementImpl(*this); }

// The copy constructor left the copy's map null, so this assignment loses nothing. The cast needs
// a copy made by this class's clone(). An element without a map leaves its copy without one too.
void ElementImpl::cloneExtras(NodeImpl* copy) {
  if (attributes) static_cast<ElementImpl*>(copy)->attributes = attributes->cloneThis(copy);
}

// Empties the map onto out but keeps the map object, which the destructor still has to release.
void ElementImpl::releaseHeld(NodeImpl*& out) {
  if (attributes) attributes->takeAll(out);
}

// The map is made on first need, so an element that never gets an attribute and is never asked for
// its map carries none. The other methods therefore have to test for null before they use it.
NamedNodeMapImpl* ElementImpl::ensureMap() {
  if (!attributes) attributes = NamedNodeMapImpl::make(this, DOM::ATTRIBUTE_NODE);
  return attributes;
}

// Here attributes is the number of places to reserve, not a map; 0 makes no map at all. Null comes
// back when the parent refuses an element child, and nothing has been allocated by then.
ElementImpl* ElementImpl::appendNew(NodeImpl* parent, const unicode* tagName, uint32_t attributes) {
  if (!parent->takesNewChild(DOM::ELEMENT_NODE)) return nullptr;
  DocumentImpl* doc = parent->document;
  ElementImpl* e = new (doc) ElementImpl(doc, tagName);
  parent->appendNew(e);  // first: from here on the tree holds it, whatever fails
  if (attributes) e->ensureMap()->reserve(attributes);
  return e;
}

// The steps of setValue on a new attribute, then of setAttributeNode. What
// fails on the way (memory) leaves nothing made.
bool ElementImpl::addNewAttribute(const unicode* name, const unicode* value, bool isId) {
  if (isReadOnly()) return false;
  AttrImpl* a = new (document) AttrImpl(document, name);
  try {
    NamedNodeMapImpl* m = ensureMap();
    // A name already present makes the call fail and keeps the old attribute, whereas setAttribute
    // would replace it. The new node is in no map yet, so it has to be destroyed here.
    if (m->holdsName(a->nodeName)) {
      destroyTree(a);
      return false;
    }
    if (value) {
      // No text node is made yet: the value sits in nodeValue, and pendingText records that a text
      // child is still owed. makePendingText builds that child later.
      a->nodeValue = arena().copyText(value);
      a->pendingText = true;
      // Counts the text child as if it had been linked. The field is raised directly because
      // incChangeCount would clear the nodeValue just stored.
      ++a->changeCount;
    }
    if (isId) a->setIdType(true);
    // Comes last, so that every earlier failure finds the attribute outside the map and the
    // handler below can destroy it. This relies on addNew throwing only before it has taken the
    // attribute.
    m->addNew(a);
  } catch (...) {
    destroyTree(a);
    throw;
  }
  return true;
}

const unicode* ElementImpl::getTagName() {
  resetError();
  return nodeName;
}

// Reading makes the map if need be, so a caller gets an empty map rather than null for an element
// without attributes.
DOM::NamedNodeMap* ElementImpl::getAttributes() {
  NamedNodeMapImpl* m = ensureMap();
  resetError();
  return m;
}

const unicode* ElementImpl::getAttribute(const unicode* name) {
  if (!attributes) return kEmptyText;
  int i = attributes->findItem(name);
  if (i < 0) return kEmptyText;
  // The text is lent, not copied: it belongs to the attribute or to its only text child, and holds
  // only until the value changes.
  return static_cast<AttrImpl*>(attributes->at(static_cast<uint32_t>(i)))->getValue();
}

// Always builds a new attribute, even when the name exists. The map swaps it in and hands back the
// old one, so a node obtained earlier from getAttributeNode for this name is destroyed by the
// call.
DOM::DOMException* ElementImpl::setAttribute(const unicode* name, const unicode* value) {
  if (int code = gateModify()) return returnError(code);
  NamedNodeMapImpl* m = ensureMap();
  AttrImpl* a = new (document) AttrImpl(document, name);
  a->setValueChecked(value);
  NodeImpl* replaced = nullptr;
  if (int code = m->setChecked(a, &replaced)) {
    // A refused attribute has no owner, so it would leak if it were not destroyed here.
    destroyTree(a);
    return returnError(code);
  }
  destroyTree(replaced);
  resetError();
  return nullptr;
}

DOM::DOMException* ElementImpl::removeAttribute(const unicode* name) {
  if (int code = gateModify()) return returnError(code);
  if (!attributes) return nullptr;
  int i = attributes->findItem(name);
  if (i < 0) {
    registerError(DOM::NOT_FOUND_ERR);
    return nullptr;
  }
  // take removes the attribute from the map and passes it to us, and no caller receives it, so it
  // is destroyed. removeAttributeNode returns it instead.
  destroyTree(attributes->take(i));
  return nullptr;
}

DOM::Attr* ElementImpl::getAttributeNode(const unicode* name) {
  if (!attributes) return nullptr;
  int i = attributes->findItem(name);
  if (i < 0) return nullptr;
  return static_cast<AttrImpl*>(attributes->at(static_cast<uint32_t>(i)));
}

// The attribute pushed out by one of the same name is returned to the caller, not destroyed as in
// setAttribute. On an error newAttr is left as it was handed in, still the caller's.
DOM::Attr* ElementImpl::setAttributeNode(DOM::Attr* newAttr) {
  if (int code = gateModify()) {
    registerError(code);
    return nullptr;
  }
  NodeImpl* replaced = nullptr;
  if (int code = ensureMap()->setChecked(of(newAttr), &replaced)) {
    registerError(code);
    return nullptr;
  }
  return replaced ? static_cast<AttrImpl*>(replaced) : nullptr;
}

// Only the attribute given is removed: another one of the same name (of
// another element, say) is not ours to take.
DOM::Attr* ElementImpl::removeAttributeNode(DOM::Attr* oldAttr) {
  if (int code = gateModify()) {
    registerError(code);
    return nullptr;
  }
  NodeImpl* old = of(oldAttr);
  // -1 stands for no map, a null argument or an unknown name. The test below checks i first, so a
  // null map is never read.
  int i = (attributes && old) ? attributes->findItem(old->nodeName) : -1;
  if (i < 0 || attributes->at(static_cast<uint32_t>(i)) != old) {
    registerError(DOM::NOT_FOUND_ERR);
    return nullptr;
  }
  return static_cast<AttrImpl*>(attributes->take(i));
}

// The list is allocated on the heap and the caller ends it with destroy(), which deletes it.
DOM::NodeList* ElementImpl::getElementsByTagName(const unicode* name) {
  return new TagNameNodeList(this, name);
}

// Joins adjacent text children, through the whole subtree, without
// recursion. A run is joined only when both the first text and its parent may
// change, so a refusal never leaves text doubled.
DOM::DOMException* ElementImpl::normalize() {
  // parent is kept as the parent of c throughout, because c becomes null at the end of a child
  // list and the walk then needs a place to climb from.
  NodeImpl* parent = this;
  NodeImpl* c = firstChild;
  int code = 0;
  for (;;) {
    if (!c) {
      // Tested before climbing, so the walk ends at this element and doesn't run on into its
      // siblings.
      if (parent == this) break;
      // The sibling has to be read before parent moves up. An element without children also comes
      // through here, straight after it was entered.
      c = parent->nextSibling;
      parent = parent->parentNode;
      continue;
    }
    // Only elements are entered. Children of other kinds are passed over with whatever is below
    // them.
    if (c->nodeKind == DOM::ELEMENT_NODE) {
      parent = c;
      c = c->firstChild;
      continue;
    }
    NodeImpl* s = c->nextSibling;
    // A text with no text right after it is left untouched, and a node of another kind ends a run.
    // Runs joined before a refusal stay joined.
    if (c->nodeKind == DOM::TEXT_NODE && s && s->nodeKind == DOM::TEXT_NODE) {
      if (c->isReadOnly() || parent->isReadOnly()) {
        code = DOM::NO_MODIFICATION_ALLOWED_ERR;
        break;
      }
      size_t total = dt::length(c->nodeValue);
      // end becomes the first node past the run, or null when the run reaches the last child. For
      // "ab", an empty text and "cde" the total is 2 + 0 + 3 = 5, and the pieces are copied to
      // offsets 0, 2 and 2.
      NodeImpl* end = s;
      for (; end && end->nodeKind == DOM::TEXT_NODE; end = end->nextSibling) {
        total += dt::length(end->nodeValue);
      }
      // Allocated and filled before any node is unlinked: the pieces are still needed for copying,
      // and running out of memory here leaves the tree unchanged.
      unicode* joined = arena().newText(total);
      size_t at = 0;
      for (NodeImpl* x = c; x != end; x = x->nextSibling) {
        size_t n = dt::length(x->nodeValue);
        // An empty piece may have a null value, which memcpy must not be given even for zero
        // bytes.
        if (n) memcpy(joined + at, x->nodeValue, n * sizeof(unicode));
        at += n;
      }
      while (c->nextSibling != end) {
        NodeImpl* x = c->nextSibling;
        parent->unlink(x);
        destroyTree(x);
      }
      // The first text node survives and takes over the buffer without a copy. Its next sibling is
      // now end, so the walk goes on after the run.
      c->adoptValue(joined);
    }
    c = c->nextSibling;
  }
  if (!code) resetError();
  return returnError(code);
}

// ---------------------------------------------------------------------------
// Attribute. Its value is the text of its children; the joined text of
// several children is cached in nodeValue until a child list change or a
// child's value change drops it.

AttrImpl::AttrImpl(DocumentImpl* doc, const unicode* name)
    : NodeForward(doc, DOM::ATTRIBUTE_NODE, name, nullptr),
      specified(true),
      inUse(false),
      idType(false) {}

// The copy belongs to no element yet, so inUse starts false even when the original is in use.
// specified and the id mark are carried over.
AttrImpl::AttrImpl(const AttrImpl& other)
    : NodeForward(other), specified(other.specified), inUse(false), idType(other.idType) {
  clearNodeValue();  // a cache, not a value: the copy's children decide
}

NodeImpl* AttrImpl::clone() { return new (document) AttrImpl(*this); }

const unicode* AttrImpl::getName() {
  resetError();
  return nodeName;
}

// Tries the cheapest source first. nodeValue holds either a joined cache or a value whose text
// child is still pending, so it must be tested before firstChild. No value and no children gives
// null.
const unicode* AttrImpl::getValue() {
  if (nodeValue) return nodeValue;
  if (!firstChild) return nullptr;
  if (!firstChild->nextSibling) return firstChild->nodeValue;  // no copy needed
  size_t total = 0;
  for (NodeImpl* c = firstChild; c; c = c->nextSibling) total += dt::length(c->nodeValue);
  // Sized by a first pass, filled by a second: children "ab" and "cd" give 4 units, with the
  // second piece copied to offset 2.
  unicode* buf = arena().newText(total);
  size_t at = 0;
  for (NodeImpl* c = firstChild; c; c = c->nextSibling) {
    size_t n = dt::length(c->nodeValue);
    if (n) memcpy(buf + at, c->nodeValue, n * sizeof(unicode));
    at += n;
  }
  // Kept so that later calls don't join again; incChangeCount drops it when a child changes.
  nodeValue = buf;
  return nodeValue;
}

// Returns an error code, 0 for success, and leaves it to the caller to register it. A null value
// leaves the attribute without children or text.
int AttrImpl::setValueChecked(const unicode* value) {
  if (int code = gateModify()) return code;
  while (NodeImpl* c = firstChild) {
    // unlink moves firstChild on to the next child, which is what ends the loop, and it must come
    // before the node is destroyed.
    unlink(c);
    destroyTree(c);
  }
  clearNodeValue();
  // The change counts move as if the text child were linked and unlinked.
  if (pendingText) {
    pendingText = false;
    ++changeCount;
  }
  if (value) {
    nodeValue = arena().copyText(value);
    pendingText = true;
    // Replacing one pending value by another thus moves the count by two, one for the child
    // dropped and one for the child added. As in addNewAttribute, incChangeCount would clear the
    // new value.
    ++changeCount;
  }
  return 0;
}

// The pending text child takes over the value buffer; the attribute's own
// value is a cache again (rebuilt from the child without a copy).
void NodeImpl::makePendingText() {
  pendingText = false;
  TextImpl* t = new (document) TextImpl(document, nullptr, 0, 0);
  // The text node is built empty, and its own buffer is freed before the attribute's takes its
  // place.
  arena().freeText(t->nodeValue);
  t->nodeValue = nodeValue;
  // The buffer must have one owner. If the attribute kept the pointer, clearing its cache would
  // free the child's text.
  nodeValue = nullptr;
  t->markHeld();
  t->parentNode = this;
  // Linked by hand without raising changeCount, since the child was already counted when the value
  // was set.
  firstChild = lastChild = t;
}

DOM::DOMException* AttrImpl::setValue(const unicode* value) {
  return returnError(setValueChecked(value));
}

const unicode* AttrImpl::getNodeValue() {
  resetError();
  return getValue();
}

DOM::DOMException* AttrImpl::setNodeValue(const unicode* value) {
  resetError();
  return setValue(value);
}

// An attribute reports no parent even while an element holds it.
DOM::Node* AttrImpl::getParentNode() {
  resetError();
  return nullptr;
}

// Clears the joined text before passing the change on, so getValue can't return text from before
// the change. Code that stores a value in nodeValue has to raise changeCount itself.
void AttrImpl::incChangeCount() {
  clearNodeValue();
  NodeImpl::incChangeCount();
}

// ---------------------------------------------------------------------------
// Processing instruction: the target is the name, the data the value.

ProcessingInstructionImpl::ProcessingInstructionImpl(DocumentImpl* doc, const unicode* target,
                                                     const unicode* data)
    : NodeForward(doc, DOM::PROCESSING_INSTRUCTION_NODE, target, data) {}

NodeImpl* ProcessingInstructionImpl::clone() {
  return new (document) ProcessingInstructionImpl(*this);
}

const unicode* ProcessingInstructionImpl::getTarget() {
  resetError();
  return nodeName;
}

const unicode* ProcessingInstructionImpl::getData() {
  resetError();
  return nodeValue;
}

// Data and node value are the same field, so the base class's setter does the checks and the
// copying.
DOM::DOMException* ProcessingInstructionImpl::setData(const unicode* data) {
  return NodeImpl::setNodeValue(data);
}

// ---------------------------------------------------------------------------
// Entity reference, entity, notation, fragment.

EntityReferenceImpl::EntityReferenceImpl(DocumentImpl* doc, const unicode* name)
    : NodeForward(doc, DOM::ENTITY_REFERENCE_NODE, name, nullptr) {}

NodeImpl* EntityReferenceImpl::clone() { return new (document) EntityReferenceImpl(*this); }

// The three texts are copied into the document's storage, so the caller keeps its own. The node
// owns the copies until its destructor frees them.
EntityImpl::EntityImpl(DocumentImpl* doc, const unicode* name, const unicode* pub,
                       const unicode* sys, const unicode* notation)
    : NodeForward(doc, DOM::ENTITY_NODE, name, nullptr),
      publicId(doc->storage().copyText(pub)),
      systemId(doc->storage().copyText(sys)),
      notationName(doc->storage().copyText(notation)) {}

// Each text is copied again, because both nodes free theirs on destruction and a shared pointer
// would be freed twice.
EntityImpl::EntityImpl(const EntityImpl& other)
    : NodeForward(other),
      publicId(other.arena().copyText(other.publicId)),
      systemId(other.arena().copyText(other.systemId)),
      notationName(other.arena().copyText(other.notationName)) {}

EntityImpl::~EntityImpl() {
  arena().freeText(publicId);
  arena().freeText(systemId);
  arena().freeText(notationName);
}

NodeImpl* EntityImpl::clone() { return new (document) EntityImpl(*this); }

NotationImpl::NotationImpl(DocumentImpl* doc, const unicode* name, const unicode* pub,
                           const unicode* sys)
    : NodeForward(doc, DOM::NOTATION_NODE, name, nullptr),
      publicId(doc->storage().copyText(pub)),
      systemId(doc->storage().copyText(sys)) {}

// Copies both ids for the same reason as in an entity: each notation frees its own.
NotationImpl::NotationImpl(const NotationImpl& other)
    : NodeForward(other),
      publicId(other.arena().copyText(other.publicId)),
      systemId(other.arena().copyText(other.systemId)) {}

NotationImpl::~NotationImpl() {
  arena().freeText(publicId);
  arena().freeText(systemId);
}

NodeImpl* NotationImpl::clone() { return new (document) NotationImpl(*this); }

DocumentFragmentImpl::DocumentFragmentImpl(DocumentImpl* doc)
    : NodeForward(doc, DOM::DOCUMENT_FRAGMENT_NODE, nullptr, nullptr) {}

NodeImpl* DocumentFragmentImpl::clone() { return new (document) DocumentFragmentImpl(*this); }

// ---------------------------------------------------------------------------
// Document type with its entity and notation maps.

DocumentTypeImpl::DocumentTypeImpl(DocumentImpl* doc, const unicode* name)
    : NodeForward(doc, DOM::DOCUMENT_TYPE_NODE, name, nullptr),
      notations(nullptr),
      entities(nullptr) {}

// Both maps start null, so the copy never shares a map with the original; cloneExtras fills in
// those that exist.
DocumentTypeImpl::DocumentTypeImpl(const DocumentTypeImpl& other)
    : NodeForward(other), notations(nullptr), entities(nullptr) {}

DocumentTypeImpl::~DocumentTypeImpl() {
  if (notations) NamedNodeMapImpl::release(notations);
  if (entities) NamedNodeMapImpl::release(entities);
}

NodeImpl* DocumentTypeImpl::clone() { return new (document) DocumentTypeImpl(*this); }

void DocumentTypeImpl::cloneExtras(NodeImpl* copy) {
  DocumentTypeImpl* c = static_cast<DocumentTypeImpl*>(copy);
  if (notations) c->notations = notations->cloneThis(copy);
  if (entities) c->entities = entities->cloneThis(copy);
}

// Hands over the notations first, then the entities. The emptied maps stay for the destructor.
void DocumentTypeImpl::releaseHeld(NodeImpl*& out) {
  if (notations) notations->takeAll(out);
  if (entities) entities->takeAll(out);
}

const unicode* DocumentTypeImpl::getName() {
  resetError();
  return nodeName;
}

// Made on the first call, so the result is an empty map rather than null when no entity was
// declared. getNotations works the same way.
DOM::NamedNodeMap* DocumentTypeImpl::getEntities() {
  if (!entities) entities = NamedNodeMapImpl::make(this, DOM::ENTITY_NODE);
  return entities;
}

DOM::NamedNodeMap* DocumentTypeImpl::getNotations() {
  if (!notations) notations = NamedNodeMapImpl::make(this, DOM::NOTATION_NODE);
  return notations;
}
