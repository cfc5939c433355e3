// The DOM implementation of libvantix: NodeImpl (what all nodes share), the
// node kinds, DocumentImpl (node factory, error state, DOM implementation)
// and the error object. The live lists and the named node map are reached
// through their interfaces only (the library's own classes are internal).
//
// Class structure. Each kind class derives first from its interface and then
// from NodeImpl (or, for text, CDATA sections and comments, from the
// implementation of the parent interface, which carries NodeImpl). A node is
// therefore reachable through two DOM::Node paths; NodeForward below overrides
// every DOM::Node operation once for both, forwarding to the implementation
// part. The pointer handed to callers is always the interface (first base):
//   getNodeImpl()     -> the NodeImpl part          (void*, cast to NodeImpl*)
//   get<Kind>Impl()   -> the kind object            (void*, cast to <Kind>Impl*)
//   NodeImpl::getInterface() -> the interface pointer back.
// Nodes passed into the library must be nodes of this library.
//
// Storage. Nodes, texts, child lists and maps live in their document's
// storage (a per-document arena internal to the library): construct them as
// `new (doc) ElementImpl(doc, name)` (plain `new` is not available); `delete`
// on a node (what destroy() ends in) returns its memory. A destroyed document
// keeps its storage until the last of its detached nodes is destroyed; with
// no detached node alive it releases the whole storage at once instead of
// node by node (the document counts the roots of detached subtrees for this,
// O(1) per change). Every released text is wiped. Node names are kept once
// per document and shared by its nodes; they stay until the storage goes.
//
// Change counts. Each node counts the changes of its own child list (child
// lists validate against it); the document counts every change in its element
// trees (tag-name lists validate against that). Both are O(1) per change.
//
// Not thread-safe: one thread at a time per document.
#ifndef VANTIX_DOM_IMPL_H
#define VANTIX_DOM_IMPL_H

#include <stddef.h>

#include <memory>
#include <vector>

#include "vantix/dom.h"

// Internal to the library; known here by name only.
namespace vantix {
class DomArena;
}
class ChildNodeList;
class TagNameNodeList;
class NamedNodeMapImpl;

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class NodeImpl;
class DocumentImpl;
class ElementImpl;
class AttrImpl;
class DOMExceptionImpl;

// The error object. Library errors carry no message.
class DOMExceptionImpl : public DOM::DOMException {
 public:
  DOMExceptionImpl(int code, const unicode* message);
  DOMExceptionImpl(const DOMExceptionImpl& other);
  DOMExceptionImpl& operator=(const DOMExceptionImpl&) = delete;
  virtual ~DOMExceptionImpl();

  void* getDOMExceptionImpl() override { return this; }
  const unicode* getMessage() override { return message; }
  int getCode() override { return code; }
  void destroy() override { delete this; }

 private:
  unicode* message;  // own copy (heap), may be null
  int code;          // a DOM::DOMErrors value
};

// What every node shares: names, value, tree links, checks, error convention.
class NodeImpl : public DOM::Node {
 public:
  // --- DOM::Node: the common behaviour ---
  void* getNodeImpl() override { return this; }
  const unicode* getNodeName() override;
  const unicode* getNodeValue() override;
  DOM::DOMException* setNodeValue(const unicode* value) override;
  short getNodeType() override;
  DOM::Node* getParentNode() override;
  DOM::NodeList* getChildNodes() override;
  DOM::Node* getFirstChild() override;
  DOM::Node* getLastChild() override;
  DOM::Node* getPreviousSibling() override;
  DOM::Node* getNextSibling() override;
  DOM::NamedNodeMap* getAttributes() override;
  DOM::Document* getOwnerDocument() override;
  DOM::Node* insertBefore(DOM::Node* newChild, DOM::Node* refChild) override;
  DOM::Node* replaceChild(DOM::Node* newChild, DOM::Node* oldChild) override;
  DOM::Node* removeChild(DOM::Node* oldChild) override;
  DOM::Node* appendChild(DOM::Node* newChild) override;
  int hasChildNodes() override;
  DOM::Node* cloneNode(int deep) override;
  DOM::DOMException* getLastError() override;
  void destroy() override;

  // --- NodeImpl's own virtual operations ---
  virtual ~NodeImpl();
  // Notes a change of this node's child list.
  virtual void incChangeCount();
  // A new node of the same kind through the kind's copy constructor (no links,
  // no children, not read-only).
  virtual NodeImpl* clone() = 0;
  virtual DOM::Node* getInterface() = 0;

  // --- checks and state ---
  void setReadOnly(bool on) { readonly = on; }
  bool isReadOnly() const;                      // own flag or document lock
  bool isChildAllowed(const DOM::Node* child) const;
  bool allowsChildType(int type) const;
  int getChangeCount() const { return changeCount; }
  int gateModify() const;                       // 7 when read-only, else 0
  bool checkName(const unicode* name) const;    // every name is accepted
  void clearNodeValue();
  void addChildNodeList(ChildNodeList* list);

  // Error convention. returnError: null for 0; else throws (exceptions on) or
  // returns a new error. registerError: records a copy as the document's last
  // error, then throws a new error (exceptions on) or returns normally.
  DOM::DOMException* returnError(int code);
  void registerError(int code);
  void resetError();

  // --- fast read access for the library (no error reset) ---
  int type() const { return nodeKind; }
  const unicode* nameText() const { return nodeName; }
  const unicode* valueText() const { return nodeValue; }
  DocumentImpl* ownerImpl() const { return document; }
  NodeImpl* parentImpl() const { return parentNode; }
  NodeImpl* firstChildImpl() const {
    realizeChildren();
    return firstChild;
  }
  NodeImpl* lastChildImpl() const {
    realizeChildren();
    return lastChild;
  }
  NodeImpl* nextSiblingImpl() const { return nextSibling; }
  NodeImpl* previousSiblingImpl() const { return previousSibling; }
  NamedNodeMapImpl* holderMap() const { return holder; }

  // The NodeImpl part of a node of this library (null for null).
  static NodeImpl* of(DOM::Node* n) {
    return n ? static_cast<NodeImpl*>(n->getNodeImpl()) : nullptr;
  }
  static DOM::Node* iface(NodeImpl* n) { return n ? n->getInterface() : nullptr; }

  // --- internal tree operations (no error convention; codes returned) ---
  int insertChecked(NodeImpl* newChild, NodeImpl* refChild);
  // Building a tree (the library's SAX bridges): whether a new node of the
  // given kind, made now, would be appended by insertChecked without a
  // refusal; then appendNew links it as insertChecked(child, null) would.
  bool takesNewChild(int kind) const {
    return !pendingText && !isReadOnly() && allowsChildType(kind);
  }
  void appendNew(NodeImpl* child) { linkBefore(child, nullptr); }
  int removeChecked(NodeImpl* oldChild);
  void linkBefore(NodeImpl* child, NodeImpl* refChild);  // child detached
  void unlink(NodeImpl* child);                          // child of this node
  NodeImpl* cloneTree(bool deep);                        // iterative
  // Releases a detached node and its subtree without recursion.
  static void destroyTree(NodeImpl* top);
  // Replaces the value with a buffer the node takes over (old one wiped).
  void adoptValue(unicode* value);
  // The value of this node changed: drops dependent caches.
  void valueChanged();
  void setHolder(NamedNodeMapImpl* map) { holder = map; }
  // Loose roots: nodes outside everything the document holds (no parent, no
  // map, not a document type of the document). The document counts them so
  // that it can release its storage at once when none is left.
  void markLoose();
  void markHeld();
  void markTagListRoot() { hasTagLists = true; }
  // The lists handed out by getChildNodes() (null: none yet).
  ChildNodeList* childLists() const;

  // Storage: nodes are placed in their document's arena.
  // `new (doc) Kind(doc, ...)`; a null doc places the node on the heap.
  static void* operator new(size_t size, DocumentImpl* doc);
  static void* operator new(size_t size) = delete;
  static void operator delete(void* p, size_t size);
  static void operator delete(void* p, DocumentImpl* doc);

 protected:
  NodeImpl(DocumentImpl* doc, int kind, const unicode* name, const unicode* value);
  NodeImpl(const NodeImpl& other);
  NodeImpl& operator=(const NodeImpl&) = delete;

  // Kind hooks for cloning and destroying: element and document type copy
  // their maps, and hand their held items over to be released, chained
  // through the items' sibling links in front of chain (no memory needed).
  virtual void cloneExtras(NodeImpl* copy);
  virtual void releaseHeld(NodeImpl*& chain);
  // Frees name, value, child lists and substring (idempotent).
  void releaseOwnStorage();
  // This node's entry of rarely used parts in the storage (DomArena::extras),
  // made when `make` is set; marks the node as having one.
  void* ownExtras(bool make);
  vantix::DomArena& arena() const;

  unicode* nodeName;                // the document's shared copy (DomArena::intern); may be null
  unicode* nodeValue;               // own copy; may be null
  DocumentImpl* document;           // owner; a document points to itself
  NodeImpl* parentNode;
  NodeImpl* firstChild;
  NodeImpl* lastChild;
  NodeImpl* nextSibling;
  NodeImpl* previousSibling;
  NamedNodeMapImpl* holder;         // map holding this node (attr, entity, notation)
  // The small fields last, together: a kind's own flags fit in what is left
  // of the last word.
  int changeCount;                  // changes of this node's child list
  unsigned char nodeKind;           // DOM::NodeType
  bool readonly;
  bool hasTagLists;                 // some tag-name list is rooted here
  bool loose;                       // counted in the document's loose roots
  bool hasExtras;                   // child lists or a substring kept by the storage

  static const int allowedChildren[13];

 private:
  // An attribute's value set through setValue is kept in nodeValue; the text
  // child that carries it is made when the attribute's children are first
  // looked at (most attributes are only ever read as values).
  void realizeChildren() const {
    if (pendingText) const_cast<NodeImpl*>(this)->makePendingText();
  }
  void makePendingText();

  bool pendingText;                 // attribute: nodeValue is the value of a text child not yet made

 protected:

  friend class DocumentImpl;
  friend class NamedNodeMapImpl;
  friend class ChildNodeList;
  friend class TagNameNodeList;
  friend class ElementImpl;
  friend class AttrImpl;
  friend class CharacterDataImpl;
  friend class TextImpl;
  friend class DocumentTypeImpl;
};

// Overrides every DOM::Node operation of Iface and Base at once, forwarding to
// Base, so that both DOM::Node paths of a kind behave the same. A kind class
// overrides further what it changes; its override then serves both paths.
template <class Iface, class Base>
class NodeForward : public Iface, public Base {
 public:
  using Base::Base;

  void* getNodeImpl() override { return Base::getNodeImpl(); }
  const unicode* getNodeName() override { return Base::getNodeName(); }
  const unicode* getNodeValue() override { return Base::getNodeValue(); }
  DOM::DOMException* setNodeValue(const unicode* v) override { return Base::setNodeValue(v); }
  short getNodeType() override { return Base::getNodeType(); }
  DOM::Node* getParentNode() override { return Base::getParentNode(); }
  DOM::NodeList* getChildNodes() override { return Base::getChildNodes(); }
  DOM::Node* getFirstChild() override { return Base::getFirstChild(); }
  DOM::Node* getLastChild() override { return Base::getLastChild(); }
  DOM::Node* getPreviousSibling() override { return Base::getPreviousSibling(); }
  DOM::Node* getNextSibling() override { return Base::getNextSibling(); }
  DOM::NamedNodeMap* getAttributes() override { return Base::getAttributes(); }
  DOM::Document* getOwnerDocument() override { return Base::getOwnerDocument(); }
  DOM::Node* insertBefore(DOM::Node* n, DOM::Node* r) override { return Base::insertBefore(n, r); }
  DOM::Node* replaceChild(DOM::Node* n, DOM::Node* o) override { return Base::replaceChild(n, o); }
  DOM::Node* removeChild(DOM::Node* o) override { return Base::removeChild(o); }
  DOM::Node* appendChild(DOM::Node* n) override { return Base::appendChild(n); }
  int hasChildNodes() override { return Base::hasChildNodes(); }
  DOM::Node* cloneNode(int deep) override { return Base::cloneNode(deep); }
  DOM::DOMException* getLastError() override { return Base::getLastError(); }
  void destroy() override { Base::destroy(); }

  DOM::Node* getInterface() override { return static_cast<Iface*>(this); }

 protected:
  NodeForward(const NodeForward& other) : Iface(), Base(other) {}
};

// Character data: what text, CDATA sections and comments share.
class CharacterDataImpl : public NodeForward<DOM::CharacterData, NodeImpl> {
 public:
  void* getCharacterDataImpl() override { return this; }
  const unicode* getData() override;
  DOM::DOMException* setData(const unicode* data) override;
  int getLength() override;
  const unicode* substringData(int offset, int count) override;
  DOM::DOMException* appendData(const unicode* arg) override;
  DOM::DOMException* insertData(int offset, const unicode* arg) override;
  DOM::DOMException* deleteData(int offset, int count) override;
  DOM::DOMException* replaceData(int offset, int count, const unicode* arg) override;

  ~CharacterDataImpl() override;

  size_t dataLength() const;  // units, 0 for no data

 protected:
  // Takes units [offset, offset + length) of data, ending early at a 0 unit.
  CharacterDataImpl(DocumentImpl* doc, int kind, const unicode* data, int offset, int length);
  // Takes data[0, units) up to its first 0 unit; every one of those units
  // can be read (the scan reads several at a time).
  struct Readable {};
  CharacterDataImpl(DocumentImpl* doc, int kind, const unicode* data, size_t units, Readable);
  CharacterDataImpl(const CharacterDataImpl& other);

  // Replaces the data by head (units [0, cut)), arg, tail (units [resume, n)).
  void splice(size_t cut, const unicode* arg, size_t resume);
};

// Forwards the character data operations of Iface to Base (see NodeForward).
template <class Iface, class Base>
class CharacterDataForward : public NodeForward<Iface, Base> {
 public:
  using NodeForward<Iface, Base>::NodeForward;

  void* getCharacterDataImpl() override { return Base::getCharacterDataImpl(); }
  const unicode* getData() override { return Base::getData(); }
  DOM::DOMException* setData(const unicode* d) override { return Base::setData(d); }
  int getLength() override { return Base::getLength(); }
  const unicode* substringData(int o, int c) override { return Base::substringData(o, c); }
  DOM::DOMException* appendData(const unicode* a) override { return Base::appendData(a); }
  DOM::DOMException* insertData(int o, const unicode* a) override { return Base::insertData(o, a); }
  DOM::DOMException* deleteData(int o, int c) override { return Base::deleteData(o, c); }
  DOM::DOMException* replaceData(int o, int c, const unicode* a) override {
    return Base::replaceData(o, c, a);
  }

 protected:
  CharacterDataForward(const CharacterDataForward& other) : NodeForward<Iface, Base>(other) {}
};

class TextImpl : public CharacterDataForward<DOM::Text, CharacterDataImpl> {
 public:
  TextImpl(DocumentImpl* doc, const unicode* data, int offset, int length);
  TextImpl(const TextImpl& other);
  ~TextImpl() override {}

  void* getTextImpl() override { return this; }
  DOM::Text* splitText(int offset) override;
  const unicode* getNodeName() override;
  NodeImpl* clone() override;

  // Building a tree: a new text of data[0, units) (every unit readable; the
  // text ends early at a 0 unit) appended to parent as insertChecked would
  // append it; null (nothing made) when parent->takesNewChild refuses.
  static TextImpl* appendNew(NodeImpl* parent, const unicode* data, size_t units);

 protected:
  TextImpl(DocumentImpl* doc, int kind, const unicode* data, int offset, int length);
  TextImpl(DocumentImpl* doc, const unicode* data, size_t units, Readable);
};

class CDATASectionImpl : public CharacterDataForward<DOM::CDATASection, TextImpl> {
 public:
  CDATASectionImpl(DocumentImpl* doc, const unicode* data, int offset, int length);
  CDATASectionImpl(const CDATASectionImpl& other);
  ~CDATASectionImpl() override {}

  void* getTextImpl() override { return TextImpl::getTextImpl(); }
  DOM::Text* splitText(int offset) override { return TextImpl::splitText(offset); }
  void* getCDATASectionImpl() override { return this; }
  const unicode* getNodeName() override;
  NodeImpl* clone() override;
};

class CommentImpl : public CharacterDataForward<DOM::Comment, CharacterDataImpl> {
 public:
  CommentImpl(DocumentImpl* doc, const unicode* data);
  CommentImpl(const CommentImpl& other);
  ~CommentImpl() override {}

  void* getCommentImpl() override { return this; }
  const unicode* getNodeName() override;
  NodeImpl* clone() override;
};

class ElementImpl : public NodeForward<DOM::Element, NodeImpl> {
 public:
  ElementImpl(DocumentImpl* doc, const unicode* tagName);
  ElementImpl(const ElementImpl& other);
  ~ElementImpl() override;

  void* getElementImpl() override { return this; }
  const unicode* getTagName() override;
  const unicode* getAttribute(const unicode* name) override;
  DOM::DOMException* setAttribute(const unicode* name, const unicode* value) override;
  DOM::DOMException* removeAttribute(const unicode* name) override;
  DOM::Attr* getAttributeNode(const unicode* name) override;
  DOM::Attr* setAttributeNode(DOM::Attr* newAttr) override;
  DOM::Attr* removeAttributeNode(DOM::Attr* oldAttr) override;
  DOM::NodeList* getElementsByTagName(const unicode* name) override;
  DOM::DOMException* normalize() override;

  DOM::NamedNodeMap* getAttributes() override;
  NodeImpl* clone() override;

  NamedNodeMapImpl* attributeMap() const { return attributes; }  // may be null

  // Building a tree: a new element appended to parent as insertChecked
  // would append it, with room for `attributes` attributes; null (nothing
  // made) when parent->takesNewChild refuses.
  static ElementImpl* appendNew(NodeImpl* parent, const unicode* tagName, uint32_t attributes);
  // A new attribute of that name and value (null: none), of type ID or not,
  // added as setAttributeNode adds an AttrImpl given its value by setValue;
  // false (nothing left made) when the element holds one of that name
  // already, or either node is read-only.
  bool addNewAttribute(const unicode* name, const unicode* value, bool isId);
  void setMapped(bool on) { isMapped = on; }
  DOM::Attr* getIdAttr() const { return idAttr; }

 protected:
  void cloneExtras(NodeImpl* copy) override;
  void releaseHeld(NodeImpl*& chain) override;
  NamedNodeMapImpl* ensureMap();

  bool isMapped;                 // first: it fits in the padding at the end of NodeImpl
  NamedNodeMapImpl* attributes;  // null until first needed
  DOM::Attr* idAttr;
};

class AttrImpl : public NodeForward<DOM::Attr, NodeImpl> {
 public:
  AttrImpl(DocumentImpl* doc, const unicode* name);
  AttrImpl(const AttrImpl& other);
  ~AttrImpl() override {}

  void* getAttrImpl() override { return this; }
  const unicode* getName() override;
  int getSpecified() override { return specified ? 1 : 0; }
  const unicode* getValue() override;
  DOM::DOMException* setValue(const unicode* value) override;

  const unicode* getNodeValue() override;
  DOM::DOMException* setNodeValue(const unicode* value) override;
  DOM::Node* getParentNode() override;
  void incChangeCount() override;
  NodeImpl* clone() override;

  bool isInUse() const { return inUse; }
  void setInUse(bool on) { inUse = on; }
  bool isId() const { return idType; }
  void setIdType(bool on) { idType = on; }
  void setSpecified(bool on) { specified = on; }
  void dropValueCache() { clearNodeValue(); }
  int setValueChecked(const unicode* value);

 protected:
  bool specified;
  bool inUse;   // held by an element's map
  bool idType;
};

class ProcessingInstructionImpl : public NodeForward<DOM::ProcessingInstruction, NodeImpl> {
 public:
  ProcessingInstructionImpl(DocumentImpl* doc, const unicode* target, const unicode* data);
  ProcessingInstructionImpl(const ProcessingInstructionImpl& other) : NodeForward(other) {}
  ~ProcessingInstructionImpl() override {}

  void* getProcessingInstructionImpl() override { return this; }
  const unicode* getTarget() override;
  const unicode* getData() override;
  DOM::DOMException* setData(const unicode* data) override;
  NodeImpl* clone() override;
};

class EntityReferenceImpl : public NodeForward<DOM::EntityReference, NodeImpl> {
 public:
  EntityReferenceImpl(DocumentImpl* doc, const unicode* name);
  EntityReferenceImpl(const EntityReferenceImpl& other) : NodeForward(other) {}
  ~EntityReferenceImpl() override {}

  void* getEntityReferenceImpl() override { return this; }
  NodeImpl* clone() override;
};

class EntityImpl : public NodeForward<DOM::Entity, NodeImpl> {
 public:
  EntityImpl(DocumentImpl* doc, const unicode* name, const unicode* publicId,
             const unicode* systemId, const unicode* notationName);
  EntityImpl(const EntityImpl& other);
  ~EntityImpl() override;

  void* getEntityImpl() override { return this; }
  const unicode* getPublicId() override { return publicId; }
  const unicode* getSystemId() override { return systemId; }
  const unicode* getNotationName() override { return notationName; }
  NodeImpl* clone() override;

 protected:
  unicode* publicId;
  unicode* systemId;
  unicode* notationName;
};

class NotationImpl : public NodeForward<DOM::Notation, NodeImpl> {
 public:
  NotationImpl(DocumentImpl* doc, const unicode* name, const unicode* publicId,
               const unicode* systemId);
  NotationImpl(const NotationImpl& other);
  ~NotationImpl() override;

  void* getNotationImpl() override { return this; }
  const unicode* getPublicId() override { return publicId; }
  const unicode* getSystemId() override { return systemId; }
  NodeImpl* clone() override;

 protected:
  unicode* publicId;
  unicode* systemId;
};

class DocumentTypeImpl : public NodeForward<DOM::DocumentType, NodeImpl> {
 public:
  DocumentTypeImpl(DocumentImpl* doc, const unicode* name);
  DocumentTypeImpl(const DocumentTypeImpl& other);
  ~DocumentTypeImpl() override;

  void* getDocumentTypeImpl() override { return this; }
  const unicode* getName() override;
  DOM::NamedNodeMap* getEntities() override;
  DOM::NamedNodeMap* getNotations() override;
  NodeImpl* clone() override;

 protected:
  void cloneExtras(NodeImpl* copy) override;
  void releaseHeld(NodeImpl*& chain) override;

  NamedNodeMapImpl* notations;  // null until first needed
  NamedNodeMapImpl* entities;
};

class DocumentFragmentImpl : public NodeForward<DOM::DocumentFragment, NodeImpl> {
 public:
  explicit DocumentFragmentImpl(DocumentImpl* doc);
  DocumentFragmentImpl(const DocumentFragmentImpl& other) : NodeForward(other) {}
  ~DocumentFragmentImpl() override {}

  void* getDocumentFragmentImpl() override { return this; }
  NodeImpl* clone() override;
};

// The document: node factory, error state and exception switch, lock, name
// checks, tag-name list registry and the DOM implementation.
class DocumentImpl : public NodeForward<DOM::Document, NodeImpl>, public DOM::DOMImplementation {
 public:
  // --- DOM::Document ---
  void* getDocumentImpl() override { return this; }
  DOM::DocumentType* getDoctype() override { return docType; }
  DOM::DOMImplementation* getImplementation() override { return this; }
  DOM::Element* getDocumentElement() override;
  DOM::Element* createElement(const unicode* tagName) override;
  DOM::DocumentFragment* createDocumentFragment() override;
  DOM::Text* createTextNode(const unicode* data, int offset, int length) override;
  DOM::Comment* createComment(const unicode* data) override;
  DOM::CDATASection* createCDATASection(const unicode* data, int offset, int length) override;
  DOM::ProcessingInstruction* createProcessingInstruction(const unicode* target,
                                                          const unicode* data) override;
  DOM::Attr* createAttribute(const unicode* name) override;
  DOM::EntityReference* createEntityReference(const unicode* name) override;
  DOM::NodeList* getElementsByTagName(const unicode* tagName) override;
  int enableExceptions(int on) override;

  // --- DOM::Node, where a document differs ---
  const unicode* getNodeName() override;
  DOM::Document* getOwnerDocument() override;
  DOM::NamedNodeMap* getAttributes() override;
  DOM::Node* cloneNode(int deep) override;
  void destroy() override;

  // --- DOM::DOMImplementation ---
  void* getDOMImplementationImpl() override { return this; }
  int hasFeature(const unicode* feature, const unicode* version) override;

  // --- further factory operations ---
  virtual DOM::Notation* createNotation(const unicode* name, const unicode* publicId,
                                        const unicode* systemId);
  virtual DOM::Entity* createEntity(const unicode* name, const unicode* publicId,
                                    const unicode* systemId, const unicode* notationName);
  // The new node becomes getDoctype(); it belongs to the document. An earlier
  // document type stays valid (and owned by the document) until it goes.
  virtual DOM::DocumentType* createDocumentType(const unicode* name);
  virtual DOM::Element* findElementById(const unicode* id);  // always null

  bool isLocked() const { return locked; }
  void lock() { locked = true; }
  void unlock() { locked = false; }
  bool exceptionsEnabled() const { return throwExceptions; }
  void setCheckNames(bool on) { doCheckNames = on; }
  bool checkNames() const { return doCheckNames; }

  // A new empty document: exceptions off, name checks on, unlocked.
  static DOM::Document* newDocument();

  // --- internal ---
  void setError(const DOMExceptionImpl* e);
  void addId(ElementImpl* element, const unicode* id);
  void removeId(const unicode* id);
  bool registerNodeList(TagNameNodeList* list);
  void deregisterNodeList(TagNameNodeList* list);
  void forgetListRoot(NodeImpl* root);  // lists rooted at a destroyed node go dead
  void noteTreeChange() { ++treeChanges; }
  unsigned long treeState() const { return treeChanges; }
  DOMExceptionImpl* lastErrorImpl() const { return lastError; }
  vantix::DomArena& storage() { return *nodeArena; }
  // Takes a document type out of the document's care (before it is destroyed).
  void releaseDocType(NodeImpl* docTypeNode);
  // Called when the last node of a destroyed document goes.
  static void reap(vantix::DomArena* arena);
  // Nodes of this document that nothing holds (no parent, map or document
  // type slot): the roots of the detached subtrees still alive.
  size_t detachedRoots() const { return looseRoots; }

  NodeImpl* clone() override;

 protected:
  friend class NodeImpl;  // keeps looseRoots
  // Releases the last error, the registered lists and the own texts.
  void releaseRest();
  DocumentImpl();
  ~DocumentImpl() override;

  bool locked;
  bool doCheckNames;
  bool throwExceptions;
  DOM::DocumentType* docType;
  DOMExceptionImpl* lastError;
  std::vector<TagNameNodeList*>* listVector;  // created at the first registration
  bool listLocked;                            // set once the document is destroyed

  unsigned long treeChanges;                  // changes in element trees
  bool destroyed;                             // storage kept for detached nodes
  size_t looseRoots;                          // nodes of this document held by nothing
  std::vector<NodeImpl*> retiredDocTypes;     // earlier document types
  std::unique_ptr<vantix::DomArena> nodeArena;  // storage of every node made here
};

inline void NodeImpl::markLoose() {
  if (loose) return;
  loose = true;
  ++document->looseRoots;
}

inline void NodeImpl::markHeld() {
  if (!loose) return;
  loose = false;
  --document->looseRoots;
}

#pragma GCC visibility pop

#endif
