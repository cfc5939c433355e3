// The DOM interfaces of libvantix: abstract classes over 16-bit text
// (`unicode`, NUL-terminated UTF-16 units), in the shape of DOM Level 1.
//
// Ownership (what callers must know):
// - Text results point into storage owned by the node or object; callers never
//   release them. They stay valid until the node changes that text or goes.
// - A node made by a Document factory operation belongs to the caller until it
//   is inserted into a tree; the tree then owns it. removeChild/replaceChild
//   hand the removed node back to the caller. destroy() releases a node with its
//   whole subtree (and takes it out of its parent, map or document first).
// - A document owns its tree, its document type and the tag-name lists still
//   registered with it. Nodes that were never inserted or were removed are the
//   caller's to destroy (they may outlive their document, but only destroy()
//   may be called on them afterwards).
// - getChildNodes() lists belong to their node (their destroy() does nothing);
//   getElementsByTagName() lists belong to the caller (destroy()) or are
//   released with the document. Named node maps belong to their element or
//   document type. The DOM implementation is the document itself.
// - An error object returned or thrown to the caller is released with its
//   destroy(); the one returned by getLastError() belongs to the document.
//
// Error convention: operations whose result is DOMException* return the error
// (null on success) and leave the document's last error alone; every other
// operation returns null on failure and leaves a copy of the error as the
// document's last error. With enableExceptions(1) both kinds throw the error
// object (DOM::DOMException*) instead; the catcher destroys it.
//
// Thread safety: none. A document, its nodes and lists are used by one thread
// at a time (reading a live list updates its cache).
//
// Interfaces have no virtual destructor; objects are released through
// destroy(). Each begins with get<Name>Impl(), the implementing object.
#ifndef VANTIX_DOM_H
#define VANTIX_DOM_H

#include "platform/plat_ucsfunc.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

namespace DOM {

class Node;
class NodeList;
class NamedNodeMap;
class Document;
class DocumentType;
class DOMImplementation;
class Element;
class Attr;
class CharacterData;
class Text;
class CDATASection;
class Comment;
class ProcessingInstruction;
class DocumentFragment;
class Entity;
class EntityReference;
class Notation;
class DOMException;

// Node type numbers returned by getNodeType().
enum NodeType {
  ELEMENT_NODE = 1,
  ATTRIBUTE_NODE = 2,
  TEXT_NODE = 3,
  CDATA_SECTION_NODE = 4,
  ENTITY_REFERENCE_NODE = 5,
  ENTITY_NODE = 6,
  PROCESSING_INSTRUCTION_NODE = 7,
  COMMENT_NODE = 8,
  DOCUMENT_NODE = 9,
  DOCUMENT_TYPE_NODE = 10,
  DOCUMENT_FRAGMENT_NODE = 11,
  NOTATION_NODE = 12
};

// Error codes of DOMException::getCode(). The library raises 1, 3, 4, 5, 7, 8
// and 10.
enum DOMErrors {
  NO_DOM_ERROR = 0,
  INDEX_SIZE_ERR = 1,
  DOMSTRING_SIZE_ERR = 2,
  HIERARCHY_REQUEST_ERR = 3,
  WRONG_DOCUMENT_ERR = 4,
  INVALID_CHARACTER_ERR = 5,
  NO_DATA_ALLOWED_ERR = 6,
  NO_MODIFICATION_ALLOWED_ERR = 7,
  NOT_FOUND_ERR = 8,
  NOT_SUPPORTED_ERR = 9,
  INUSE_ATTRIBUTE_ERR = 10
};

// What every node offers. Node results are the node's interface pointer.
class Node {
 public:
  virtual void* getNodeImpl() = 0;                        // the NodeImpl part
  virtual const unicode* getNodeName() = 0;
  virtual const unicode* getNodeValue() = 0;
  virtual DOMException* setNodeValue(const unicode* value) = 0;
  virtual short getNodeType() = 0;
  virtual Node* getParentNode() = 0;
  virtual NodeList* getChildNodes() = 0;                  // live; owned by the node
  virtual Node* getFirstChild() = 0;
  virtual Node* getLastChild() = 0;
  virtual Node* getPreviousSibling() = 0;
  virtual Node* getNextSibling() = 0;
  virtual NamedNodeMap* getAttributes() = 0;              // elements only, else null
  virtual Document* getOwnerDocument() = 0;               // null for a document
  virtual Node* insertBefore(Node* newChild, Node* refChild) = 0;
  virtual Node* replaceChild(Node* newChild, Node* oldChild) = 0;   // returns oldChild
  virtual Node* removeChild(Node* oldChild) = 0;
  virtual Node* appendChild(Node* newChild) = 0;
  virtual int hasChildNodes() = 0;
  virtual Node* cloneNode(int deep) = 0;                  // detached copy, caller's
  virtual DOMException* getLastError() = 0;               // owned by the document
  virtual void destroy() = 0;                             // releases the subtree

 protected:
  ~Node() {}
};

class Document : public Node {
 public:
  virtual void* getDocumentImpl() = 0;
  virtual DocumentType* getDoctype() = 0;
  virtual DOMImplementation* getImplementation() = 0;
  virtual Element* getDocumentElement() = 0;
  virtual Element* createElement(const unicode* tagName) = 0;
  virtual DocumentFragment* createDocumentFragment() = 0;
  virtual Text* createTextNode(const unicode* data, int offset, int length) = 0;
  virtual Comment* createComment(const unicode* data) = 0;
  virtual CDATASection* createCDATASection(const unicode* data, int offset, int length) = 0;
  virtual ProcessingInstruction* createProcessingInstruction(const unicode* target,
                                                             const unicode* data) = 0;
  virtual Attr* createAttribute(const unicode* name) = 0;
  virtual EntityReference* createEntityReference(const unicode* name) = 0;
  virtual NodeList* getElementsByTagName(const unicode* tagName) = 0;  // caller's
  virtual int enableExceptions(int on) = 0;               // returns the new state

 protected:
  ~Document() {}
};

class Element : public Node {
 public:
  virtual void* getElementImpl() = 0;
  virtual const unicode* getTagName() = 0;
  virtual const unicode* getAttribute(const unicode* name) = 0;   // "" when absent
  virtual DOMException* setAttribute(const unicode* name, const unicode* value) = 0;
  virtual DOMException* removeAttribute(const unicode* name) = 0;
  virtual Attr* getAttributeNode(const unicode* name) = 0;
  virtual Attr* setAttributeNode(Attr* newAttr) = 0;      // returns the replaced one
  virtual Attr* removeAttributeNode(Attr* oldAttr) = 0;   // returns it, caller's
  virtual NodeList* getElementsByTagName(const unicode* name) = 0;  // caller's
  virtual DOMException* normalize() = 0;

 protected:
  ~Element() {}
};

class Attr : public Node {
 public:
  virtual void* getAttrImpl() = 0;
  virtual const unicode* getName() = 0;
  virtual int getSpecified() = 0;
  virtual const unicode* getValue() = 0;                  // text of the children
  virtual DOMException* setValue(const unicode* value) = 0;

 protected:
  ~Attr() {}
};

class CharacterData : public Node {
 public:
  virtual void* getCharacterDataImpl() = 0;
  virtual const unicode* getData() = 0;
  virtual DOMException* setData(const unicode* data) = 0;
  virtual int getLength() = 0;
  virtual const unicode* substringData(int offset, int count) = 0;  // node's buffer
  virtual DOMException* appendData(const unicode* arg) = 0;
  virtual DOMException* insertData(int offset, const unicode* arg) = 0;
  virtual DOMException* deleteData(int offset, int count) = 0;
  virtual DOMException* replaceData(int offset, int count, const unicode* arg) = 0;

 protected:
  ~CharacterData() {}
};

class Text : public CharacterData {
 public:
  virtual void* getTextImpl() = 0;
  virtual Text* splitText(int offset) = 0;

 protected:
  ~Text() {}
};

class CDATASection : public Text {
 public:
  virtual void* getCDATASectionImpl() = 0;

 protected:
  ~CDATASection() {}
};

class Comment : public CharacterData {
 public:
  virtual void* getCommentImpl() = 0;

 protected:
  ~Comment() {}
};

class ProcessingInstruction : public Node {
 public:
  virtual void* getProcessingInstructionImpl() = 0;
  virtual const unicode* getTarget() = 0;
  virtual const unicode* getData() = 0;
  virtual DOMException* setData(const unicode* data) = 0;

 protected:
  ~ProcessingInstruction() {}
};

class DocumentType : public Node {
 public:
  virtual void* getDocumentTypeImpl() = 0;
  virtual const unicode* getName() = 0;
  virtual NamedNodeMap* getEntities() = 0;
  virtual NamedNodeMap* getNotations() = 0;

 protected:
  ~DocumentType() {}
};

class DocumentFragment : public Node {
 public:
  virtual void* getDocumentFragmentImpl() = 0;

 protected:
  ~DocumentFragment() {}
};

class Entity : public Node {
 public:
  virtual void* getEntityImpl() = 0;
  virtual const unicode* getPublicId() = 0;
  virtual const unicode* getSystemId() = 0;
  virtual const unicode* getNotationName() = 0;

 protected:
  ~Entity() {}
};

class EntityReference : public Node {
 public:
  virtual void* getEntityReferenceImpl() = 0;

 protected:
  ~EntityReference() {}
};

class Notation : public Node {
 public:
  virtual void* getNotationImpl() = 0;
  virtual const unicode* getPublicId() = 0;
  virtual const unicode* getSystemId() = 0;

 protected:
  ~Notation() {}
};

// A live list: item() and getLength() always reflect the current tree.
class NodeList {
 public:
  virtual void* getNodeListImpl() = 0;
  virtual Node* item(int index) = 0;                      // null when out of range
  virtual int getLength() = 0;
  virtual void destroy() = 0;

 protected:
  ~NodeList() {}
};

// Items by name, in the order they were added. No destroy(): the map belongs
// to its element or document type.
class NamedNodeMap {
 public:
  virtual void* getNamedNodeMapImpl() = 0;
  virtual Node* getNamedItem(const unicode* name) = 0;
  virtual Node* setNamedItem(Node* arg) = 0;              // returns the replaced item
  virtual Node* removeNamedItem(const unicode* name) = 0; // returns it, caller's
  virtual Node* item(int index) = 0;
  virtual int getLength() = 0;

 protected:
  ~NamedNodeMap() {}
};

class DOMImplementation {
 public:
  virtual void* getDOMImplementationImpl() = 0;
  // 1 for the features "XML" and "VANTIX" (any case) with a null, empty or
  // "1.0" version; 0 otherwise.
  virtual int hasFeature(const unicode* feature, const unicode* version) = 0;

 protected:
  ~DOMImplementation() {}
};

class DOMException {
 public:
  virtual void* getDOMExceptionImpl() = 0;
  virtual const unicode* getMessage() = 0;                // null for the library's own
  virtual int getCode() = 0;                              // a DOMErrors value
  virtual void destroy() = 0;

 protected:
  ~DOMException() {}
};

}  // namespace DOM

#pragma GCC visibility pop

#endif
