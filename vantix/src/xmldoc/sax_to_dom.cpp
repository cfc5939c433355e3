// SAXtoDOM: builds a DOM tree from SAX events.
#include "vantix/sax_to_dom.h"

#include <string.h>

#include <new>

#include "dom/named_node_map.h"
#include "vantix/dom_impl.h"
#include "vantix/sax_impl.h"

namespace {

const unsigned short kEmpty[1] = {0};
const unsigned short kID[] = {'I', 'D', 0};
const unsigned short kVantix[] = {'V', 'a', 'n', 't', 'i', 'x', 0};

bool sameText(const unsigned short* a, const unsigned short* b) {
  if (!a || !b) return a == b;
  return DSunicmp(a, b) == 0;
}

// sameText(type, "ID").
bool isIdType(const unsigned short* type) {
  return type && type[0] == 'I' && type[1] == 'D' && type[2] == 0;
}

}  // namespace

SAXtoDOM::SAXtoDOM(DOM::Document* document)
    : document(document),
      currentNode(document),
      throwExceptions(0),
      tarvexDOM(false),
      runNode(nullptr),
      runBuffered(false),
      runPending(false),
      runText(nullptr),
      runLength(0),
      runCapacity(0),
      ownDocument(nullptr) {
  if (!document) return;
  document->enableExceptions(1);
  DOM::DOMImplementation* impl = document->getImplementation();
  tarvexDOM = impl && impl->hasFeature(kVantix, nullptr) != 0;
  if (tarvexDOM) {
    ownDocument = static_cast<DocumentImpl*>(document->getDocumentImpl());
    ownDocument->setCheckNames(false);
  }
}

SAXtoDOM::~SAXtoDOM() {
  if (runText) {
    explicit_bzero(runText, runCapacity * sizeof(unsigned short));
    delete[] runText;
  }
}

void* SAXtoDOM::getDocumentHandlerImpl() { return this; }
void* SAXtoDOM::getDTDHandlerImpl() { return this; }
void SAXtoDOM::setDocumentLocator(SAX::Locator*) {}

int SAXtoDOM::enableExceptions(int flag) {
  throwExceptions = flag;
  return flag;
}

namespace {

// The DOM reports failures by throwing while its exceptions are on, which
// this handler switched on. Should a caller have switched them off again,
// failures show as null results; they are turned into the same throw.
[[noreturn]] void throwLastError(DOM::Node* node) {
  DOM::DOMException* last = node->getLastError();
  throw static_cast<DOM::DOMException*>(
      new DOMExceptionImpl(last ? last->getCode() : DOM::NOT_SUPPORTED_ERR,
                           last ? last->getMessage() : nullptr));
}

template <class T>
T* need(T* result, DOM::Node* node) {
  if (!result) throwLastError(node);
  return result;
}

void check(DOM::DOMException* e) {
  if (e) throw e;
}

}  // namespace

// Runs one event; a DOM failure becomes this handler's SAX error.
template <class Step>
SAX::SAXException* SAXtoDOM::guarded(Step step) {
  if (!document) return nullptr;
  try {
    step();
    return nullptr;
  } catch (DOM::DOMException* e) {
    SAX::SAXException* error = new SAXExceptionImpl(e->getMessage());
    e->destroy();
    if (throwExceptions) throw error;
    return error;
  }
}

// Appends a detached node to the current node; on failure the node is
// destroyed, so nothing is left behind.
void SAXtoDOM::appendChild(DOM::Node* child) {
  DOM::Node* added = nullptr;
  try {
    added = currentNode->appendChild(child);
  } catch (...) {
    child->destroy();
    throw;
  }
  if (!added) {
    child->destroy();
    throwLastError(document);
  }
}

// Overwrites the first n units of the collected run; the buffer may not
// exist yet (its first allocation failed).
void SAXtoDOM::wipeRun(size_t n) {
  if (runText && n) explicit_bzero(runText, n * sizeof(unsigned short));
}

void SAXtoDOM::growRun(size_t units) {
  if (units <= runCapacity) return;
  size_t capacity = runCapacity ? runCapacity : 256;
  while (capacity < units) capacity *= 2;
  unsigned short* grown = new unsigned short[capacity];
  if (runLength) memcpy(grown, runText, runLength * sizeof(unsigned short));
  if (runText) {
    explicit_bzero(runText, runCapacity * sizeof(unsigned short));
    delete[] runText;
  }
  runText = grown;
  runCapacity = capacity;
}

// Adjacent character events end as one text node. On this library's DOM a
// run that starts a new node is collected here and the node is made when the
// run ends, with all its text at once. Otherwise the first event of a run
// makes the node (or the run continues the text the current node ends in);
// from the second on, the run's text is collected here and stored in the
// node when the run ends. Either way each event costs only the copy of its
// own characters.
void SAXtoDOM::appendText(const unsigned short* text, int start, int length) {
  if (start < 0 || length < 0) {
    // The DOM's own verdict on the range (an index error).
    DOM::Text* t = need(document->createTextNode(text, start, length), document);
    t->destroy();
    return;
  }
  const unsigned short* chars = text ? text + start : kEmpty;
  size_t count = text ? static_cast<size_t>(length) : 0;

  if (!runNode && !runPending && ownDocument) {
    NodeImpl* last = NodeImpl::of(currentNode)->lastChildImpl();
    if (!last || last->type() != DOM::TEXT_NODE) {
      runLength = 0;
      runPending = true;
    }
  }
  if (runPending) {
    growRun(runLength + count + 1);
    if (count) memcpy(runText + runLength, chars, count * sizeof(unsigned short));
    runLength += count;
    return;
  }
  if (!runNode) {
    DOM::Node* last = currentNode->getLastChild();
    if (!last || last->getNodeType() != DOM::TEXT_NODE) {
      DOM::Text* t = need(document->createTextNode(chars, 0, static_cast<int>(count)), document);
      appendChild(t);
      runNode = t;
      runBuffered = false;
      return;
    }
    // The current node already ends in text (a tree not built here): the run
    // continues it.
    runNode = static_cast<DOM::CharacterData*>(last);
  }
  if (!runBuffered) {
    const unsigned short* have = runNode->getData();
    size_t n = have ? DSunilen(have) : 0;
    runLength = 0;
    growRun(n + count + 1);
    if (n) memcpy(runText, have, n * sizeof(unsigned short));
    runLength = n;
    runBuffered = true;
  }
  growRun(runLength + count + 1);
  if (count) memcpy(runText + runLength, chars, count * sizeof(unsigned short));
  runLength += count;
}

// Makes the text node of a collected run on this library's DOM and appends
// it to the current node with the checks of the public call; a refusal is
// reported through the public call. The collected copy is wiped either way.
void SAXtoDOM::endPendingRun() {
  runPending = false;
  size_t n = runLength;
  runLength = 0;
  DocumentImpl* doc = ownDocument;
  NodeImpl* parent = NodeImpl::of(currentNode);
  TextImpl* text = nullptr;
  try {
    doc->resetError();
    // Appended at once when nothing can refuse it.
    if (TextImpl::appendNew(parent, runText, n)) {
      wipeRun(n);
      return;
    }
    text = new (doc) TextImpl(doc, runText, 0, static_cast<int>(n));
  } catch (...) {
    wipeRun(n);
    throw;
  }
  wipeRun(n);
  if (parent->insertChecked(text, nullptr) != 0) {
    appendChild(static_cast<DOM::Text*>(text));  // reports the refusal
  }
}

// Stores the collected text of a run in its node.
void SAXtoDOM::endTextRun() {
  if (runPending) return endPendingRun();
  DOM::CharacterData* node = runNode;
  bool buffered = runBuffered;
  runNode = nullptr;
  runBuffered = false;
  if (!node || !buffered) return;
  runText[runLength] = 0;  // growRun always leaves room for the terminator
  DOM::DOMException* e = node->setData(runText);
  wipeRun(runLength);
  runLength = 0;
  check(e);
}

SAX::SAXException* SAXtoDOM::startDocument() {
  return guarded([&] {
    runNode = nullptr;
    runBuffered = false;
    if (runPending) wipeRun(runLength);
    runPending = false;
    runLength = 0;
    while (DOM::Node* child = document->getFirstChild()) child->destroy();
    currentNode = document;
  });
}

SAX::SAXException* SAXtoDOM::endDocument() {
  return guarded([&] {
    endTextRun();
    // Adjacent text among the document's own children becomes one node.
    DOM::Node* c = document->getFirstChild();
    while (c) {
      DOM::Node* next = c->getNextSibling();
      if (c->getNodeType() == DOM::TEXT_NODE && next && next->getNodeType() == DOM::TEXT_NODE) {
        check(static_cast<DOM::CharacterData*>(c)->appendData(next->getNodeValue()));
        next->destroy();
        continue;
      }
      c = next;
    }
    nameDoctype();
  });
}

SAX::SAXException* SAXtoDOM::startElement(const unsigned short* name, SAX::AttributeList* atts) {
  return guarded([&] {
    endTextRun();
    if (ownDocument) return buildElement(name, atts);
    DOM::Element* element = need(document->createElement(name), document);
    appendChild(element);
    currentNode = element;
    int count = atts ? atts->getLength() : 0;
    for (int i = 0; i < count; ++i) {
      const unsigned short* attName = atts->getName(i);
      DOM::Attr* attr = need(document->createAttribute(attName), document);
      DOM::Attr* replaced = nullptr;
      try {
        check(attr->setValue(atts->getValue(i)));
        if (tarvexDOM && sameText(atts->getType(i), kID)) {
          static_cast<AttrImpl*>(attr->getAttrImpl())->setIdType(true);
        }
        replaced = element->setAttributeNode(attr);
      } catch (...) {
        attr->destroy();
        throw;
      }
      bool held = tarvexDOM ? static_cast<AttrImpl*>(attr->getAttrImpl())->isInUse()
                            : element->getAttributeNode(attName) == attr;
      if (replaced) {
        replaced->destroy();  // a name given twice: the later value wins
      } else if (!held) {
        attr->destroy();
        throwLastError(document);
      }
    }
  });
}

// startElement on this library's DOM: the same steps and checks as the
// public calls, without their dispatch and error resets.
void SAXtoDOM::buildElement(const unsigned short* name, SAX::AttributeList* atts) {
  DocumentImpl* doc = ownDocument;
  doc->resetError();
  NodeImpl* parent = NodeImpl::of(currentNode);
  int count = atts ? atts->getLength() : 0;
  // When nothing can refuse the element, it is appended at once, and so is
  // each attribute that has no namesake before it; the rest go the checked
  // way.
  ElementImpl* element =
      ElementImpl::appendNew(parent, name, count > 0 ? static_cast<uint32_t>(count) : 0);
  if (element) {
    currentNode = static_cast<DOM::Element*>(element);
  } else {
    element = new (doc) ElementImpl(doc, name);
    DOM::Element* node = static_cast<DOM::Element*>(element);
    if (parent->insertChecked(element, nullptr) != 0) appendChild(node);  // reports the refusal
    currentNode = node;
  }
  for (int i = 0; i < count; ++i) {
    const unsigned short* attName = atts->getName(i);
    if (element->addNewAttribute(attName, atts->getValue(i), isIdType(atts->getType(i)))) continue;
    AttrImpl* attr = new (doc) AttrImpl(doc, attName);
    DOM::Attr* replaced = nullptr;
    try {
      check(attr->AttrImpl::setValue(atts->getValue(i)));
      if (isIdType(atts->getType(i))) attr->setIdType(true);
      replaced = element->ElementImpl::setAttributeNode(attr);
    } catch (...) {
      attr->AttrImpl::destroy();
      throw;
    }
    if (replaced) {
      replaced->destroy();  // a name given twice: the later value wins
    } else if (!attr->isInUse()) {
      attr->AttrImpl::destroy();
      throwLastError(document);
    }
  }
}

SAX::SAXException* SAXtoDOM::endElement(const unsigned short*) {
  return guarded([&] {
    endTextRun();
    if (ownDocument) {
      ownDocument->resetError();
      NodeImpl* up = NodeImpl::of(currentNode)->parentImpl();
      currentNode = up ? up->getInterface() : document;
      return;
    }
    DOM::Node* parent = currentNode->getParentNode();
    currentNode = parent ? parent : document;
  });
}

SAX::SAXException* SAXtoDOM::characters(const unsigned short* text, int start, int length) {
  return guarded([&] { appendText(text, start, length); });
}

SAX::SAXException* SAXtoDOM::ignorableWhitespace(const unsigned short* text, int start,
                                                 int length) {
  return guarded([&] { appendText(text, start, length); });
}

SAX::SAXException* SAXtoDOM::processingInstruction(const unsigned short* target,
                                                   const unsigned short* data) {
  return guarded([&] {
    endTextRun();
    appendChild(need(document->createProcessingInstruction(target, data), document));
  });
}

SAX::SAXException* SAXtoDOM::comment(const unsigned short* text) {
  return guarded([&] {
    endTextRun();
    appendChild(need(document->createComment(text), document));
  });
}

namespace {

DocumentImpl* implOf(DOM::Document* d) { return static_cast<DocumentImpl*>(d->getDocumentImpl()); }

DOM::DocumentType* doctypeOf(DOM::Document* doc) {
  DOM::DocumentType* type = doc->getDoctype();
  return type ? type : need(implOf(doc)->createDocumentType(nullptr), doc);
}

// Puts a new declaration node into a map of the document type; a node that
// cannot be stored is destroyed, one that it replaces as well.
void store(DOM::NamedNodeMap* map, DOM::Node* node, DOM::Node* owner) {
  DOM::Node* replaced = nullptr;
  try {
    replaced = need(map, owner)->setNamedItem(node);
  } catch (...) {
    node->destroy();
    throw;
  }
  if (replaced) {
    replaced->destroy();
  } else if (!NodeImpl::of(node)->holderMap()) {
    node->destroy();
    throwLastError(owner);
  }
}

}  // namespace

SAX::SAXException* SAXtoDOM::notationDecl(const unsigned short* name,
                                          const unsigned short* publicId,
                                          const unsigned short* systemId) {
  if (!tarvexDOM) return nullptr;
  return guarded([&] {
    DOM::DocumentType* type = doctypeOf(document);
    store(type->getNotations(),
          need(implOf(document)->createNotation(name, publicId, systemId), document), document);
  });
}

SAX::SAXException* SAXtoDOM::unparsedEntityDecl(const unsigned short* name,
                                                const unsigned short* publicId,
                                                const unsigned short* systemId,
                                                const unsigned short* notationName) {
  if (!tarvexDOM) return nullptr;
  return guarded([&] {
    DOM::DocumentType* type = doctypeOf(document);
    store(type->getEntities(),
          need(implOf(document)->createEntity(name, publicId, systemId, notationName), document),
          document);
  });
}

// A document type made for declarations has no name; once the document is
// complete it takes the name of the document element. A node's name is fixed
// at creation, so a named document type replaces it and takes over its
// entities and notations.
void SAXtoDOM::nameDoctype() {
  if (!tarvexDOM) return;
  DOM::DocumentType* type = document->getDoctype();
  DOM::Element* root = document->getDocumentElement();
  if (!type || !root) return;
  const unsigned short* rootName = root->getTagName();
  if (sameText(type->getName(), rootName)) return;
  DOM::DocumentType* named = need(implOf(document)->createDocumentType(rootName), document);
  NamedNodeMapImpl* fromEntities =
      static_cast<NamedNodeMapImpl*>(type->getEntities()->getNamedNodeMapImpl());
  while (fromEntities->count()) {
    store(named->getEntities(), fromEntities->take(0)->getInterface(), document);
  }
  NamedNodeMapImpl* fromNotations =
      static_cast<NamedNodeMapImpl*>(type->getNotations()->getNamedNodeMapImpl());
  while (fromNotations->count()) {
    store(named->getNotations(), fromNotations->take(0)->getInterface(), document);
  }
  type->destroy();
}
