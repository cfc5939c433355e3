// DOMtoSAX: the iterative tree walk that reports a DOM document as SAX events.
#include "xmldoc/dom_to_sax.h"

#include "dom/named_node_map.h"
#include "vantix/dom_impl.h"

namespace {

// Turns a DOM tree into SAX events without parsing any text. parse() picks one of two tree
// accessors from a flag set at construction and instantiates the same walk for either, so event
// order does not depend on the DOM in use. The walk reports the document type's declarations, then
// the nodes in document order; every handler result passes through deliver(), which converts a
// returned error into a throw that parse() catches. Attribute rows hold pointers into the tree and
// are rebuilt for each element, so the tree must stay unchanged while a parse runs.
const unsigned short kEmpty[1] = {0};
const unsigned short kCDATA[] = {'C', 'D', 'A', 'T', 'A', 0};
const unsigned short kID[] = {'I', 'D', 0};
const unsigned short kVantix[] = {'V', 'a', 'n', 't', 'i', 'x', 0};
const unsigned short kDomTree[] = {'D', 'O', 'M', ' ', 't', 'r', 'e', 'e', 0};
const unsigned short kLocaleNotSupported[] = {'D', 'O', 'M', 't', 'o', 'S', 'A', 'X', ':', ':',
                                              's', 'e', 't', 'L', 'o', 'c', 'a', 'l', 'e', '(',
                                              ')', ' ', 'n', 'o', 't', ' ', 's', 'u', 'p', 'p',
                                              'o', 'r', 't', 'e', 'd', 0};

inline const unsigned short* orEmpty(const unsigned short* s) { return s ? s : kEmpty; }

// characters() takes an int length, so the size_t count is capped at 0x7fffffff instead of
// wrapping to a negative number. Null text counts as 0 units.
inline int unitsOf(const unsigned short* s) {
  size_t n = s ? DSunilen(s) : 0;
  return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
}

// Tree access for this library's own DOM: the node links and texts are read
// directly, without the interface's error bookkeeping.
struct ImplNav {
  using N = NodeImpl*;
  static N root(DOM::Document* d) { return NodeImpl::of(d); }
  static N first(N n) { return n->firstChildImpl(); }
  static N next(N n) { return n->nextSiblingImpl(); }
  static N parent(N n) { return n->parentImpl(); }
  static int kind(N n) { return n->type(); }
  static const unsigned short* name(N n) { return n->nameText(); }
  static const unsigned short* value(N n) { return n->valueText(); }
  // Call this for element nodes only: the cast to ElementImpl is unchecked. The caller clears rows
  // beforehand and adds the closing null pointer afterwards.
  static void attributes(N n, std::vector<const unsigned short*>& rows) {
    NamedNodeMapImpl* map = static_cast<ElementImpl*>(n)->attributeMap();
    if (!map) return;
    for (uint32_t i = 0; i < map->count(); ++i) {
      AttrImpl* a = static_cast<AttrImpl*>(map->at(i));
      rows.push_back(orEmpty(a->nameText()));
      // The ID mark travels as the attribute type; SAXtoDOM reads it back and sets the mark on the
      // attribute it builds.
      rows.push_back(a->isId() ? kID : kCDATA);
      rows.push_back(orEmpty(a->getValue()));
    }
  }
};

// Tree access through the DOM interfaces, for a document of another
// implementation.
struct IfaceNav {
  using N = DOM::Node*;
  static N root(DOM::Document* d) { return d; }
  static N first(N n) { return n->getFirstChild(); }
  static N next(N n) { return n->getNextSibling(); }
  static N parent(N n) { return n->getParentNode(); }
  static int kind(N n) { return n->getNodeType(); }
  static const unsigned short* name(N n) { return n->getNodeName(); }
  static const unsigned short* value(N n) { return n->getNodeValue(); }
  static void attributes(N n, std::vector<const unsigned short*>& rows) {
    DOM::NamedNodeMap* map = n->getAttributes();
    if (!map) return;
    int count = map->getLength();
    for (int i = 0; i < count; ++i) {
      DOM::Node* a = map->item(i);
      if (!a) continue;
      rows.push_back(orEmpty(a->getNodeName()));
      // The node interface used here tells nothing of an ID type, so each attribute is reported as
      // CDATA.
      rows.push_back(kCDATA);
      rows.push_back(orEmpty(a->getNodeValue()));
    }
  }
};

}  // namespace

DOMtoSAX::DOMtoSAX(DOM::Document* document)
    : document(document),
      documentHandler(nullptr),
      dtdHandler(nullptr),
      throwExceptions(0),
      tarvexDOM(false) {
  DOM::DOMImplementation* impl = document ? document->getImplementation() : nullptr;
  // ImplNav treats nodes as NodeImpl without checking, so this must be true only for the library's
  // own DOM. A null document leaves it false.
  tarvexDOM = impl && impl->hasFeature(kVantix, nullptr) != 0;
}

DOMtoSAX::~DOMtoSAX() {}

void* DOMtoSAX::getParserImpl() { return this; }

SAX::SAXException* DOMtoSAX::setLocale(const unsigned short*) {
  SAX::SAXException* e = new SAXExceptionImpl(kLocaleNotSupported);
  if (throwExceptions) throw e;
  return e;
}

void DOMtoSAX::setEntityResolver(SAX::EntityResolver*) {}

void DOMtoSAX::setDTDHandler(SAX::DTDHandler* handler) { dtdHandler = handler; }

void DOMtoSAX::setDocumentHandler(SAX::DocumentHandler* handler) { documentHandler = handler; }

void DOMtoSAX::setErrorHandler(SAX::ErrorHandler*) {}

// The value returned is the new flag, not the previous one. It governs setLocale() as well as
// parse().
int DOMtoSAX::enableExceptions(int flag) {
  throwExceptions = flag;
  return flag;
}

// A handler's returned error ends the walk just as a thrown one does: the
// walk cannot report success for a document the handler refused.
void DOMtoSAX::deliver(SAX::SAXException* result) {
  if (result) throw result;
}

SAX::SAXException* DOMtoSAX::parse(SAX::InputSource*) {
  // This also silences the DTD handler: declarations are reported only within a walk.
  if (!documentHandler) return nullptr;
  try {
    if (tarvexDOM) {
      walk<ImplNav>();
    } else {
      walk<IfaceNav>();
    }
  } catch (SAX::SAXException* e) {
    attList.clear();
    if (throwExceptions) throw;  // as it came, a parse error stays one
    return e;
  } catch (DOM::DOMException* e) {
    attList.clear();
    SAXParseExceptionImpl* p = new SAXParseExceptionImpl(e->getMessage());
    // Destroyed only after its message has been read for the new error.
    e->destroy();
    p->setLocator(new LocatorImpl(nullptr, kDomTree, -1, -1));
    SAX::SAXParseException* error = p;
    if (throwExceptions) throw error;
    return error;
  }
  attList.clear();  // its rows point into the tree
  return nullptr;
}

// For <a>x<b/></a> the events are startDocument, startElement a, characters x (0, 1), startElement
// b, endElement b, endElement a, endDocument. The empty b is closed on the spot; a is closed while
// climbing, once b has no further sibling.
template <class Nav>
void DOMtoSAX::walk() {
  using N = typename Nav::N;
  deliver(documentHandler->startDocument());
  if (document) {
    walkDoctype();
    N top = Nav::root(document);
    N n = Nav::first(top);
    while (n) {
      bool element = false;
      switch (Nav::kind(n)) {
        case DOM::ELEMENT_NODE: {
          rows.clear();
          Nav::attributes(n, rows);
          // An attribute n="7" gives the rows n, CDATA, 7, null. The pointer goes to attList only
          // after this last push, because growing the vector may move its storage.
          rows.push_back(nullptr);
          attList.setAtts(rows.data());
          // The same list object serves every element, so a handler that needs attributes after
          // this call must copy them.
          deliver(documentHandler->startElement(orEmpty(Nav::name(n)), &attList));
          element = true;
          break;
        }
        case DOM::TEXT_NODE:
        // CDATA sections arrive as ordinary characters, so their boundaries are not visible to the
        // handler.
        case DOM::CDATA_SECTION_NODE: {
          const unsigned short* v = Nav::value(n);
          deliver(documentHandler->characters(orEmpty(v), 0, unitsOf(v)));
          break;
        }
        case DOM::PROCESSING_INSTRUCTION_NODE:
          deliver(documentHandler->processingInstruction(orEmpty(Nav::name(n)),
                                                         orEmpty(Nav::value(n))));
          break;
        case DOM::COMMENT_NODE:
          deliver(documentHandler->comment(orEmpty(Nav::value(n))));
          break;
        default:
          break;  // entity references and the like report nothing, nor does their content
      }
      if (element) {
        if (N child = Nav::first(n)) {
          n = child;
          // The end event of this element stays due until the climb below returns to it.
          continue;
        }
        deliver(documentHandler->endElement(orEmpty(Nav::name(n))));
      }
      // On to the next sibling, closing every element that ends here.
      for (;;) {
        if (N sibling = Nav::next(n)) {
          n = sibling;
          break;
        }
        n = Nav::parent(n);
        // Reaching the document ends the walk without an endElement for it. Any other parent is an
        // element, since the walk descends only into elements, and its end event is still due.
        if (!n || n == top) {
          n = nullptr;
          break;
        }
        deliver(documentHandler->endElement(orEmpty(Nav::name(n))));
      }
    }
  }
  // Reached only when every earlier event was accepted; an error skips endDocument.
  deliver(documentHandler->endDocument());
}

// The document type is not a child of its document here, so its
// declarations are reported right after startDocument: entities, then
// notations, each in map order.
void DOMtoSAX::walkDoctype() {
  // Uses the DOM interfaces for either kind of tree, so it needs no accessor parameter.
  if (!dtdHandler) return;
  DOM::DocumentType* type = document->getDoctype();
  if (!type) return;
  if (DOM::NamedNodeMap* entities = type->getEntities()) {
    int count = entities->getLength();
    for (int i = 0; i < count; ++i) {
      DOM::Node* item = entities->item(i);
      // The type check makes the cast to DOM::Entity below valid.
      if (!item || item->getNodeType() != DOM::ENTITY_NODE) continue;
      DOM::Entity* e = static_cast<DOM::Entity*>(item);
      // Only unparsed entities name a notation. One declared with NDATA gif is reported; a plain
      // text replacement is skipped.
      if (!e->getNotationName()) continue;
      // The identifiers are passed on as they are, so a handler must accept null for them; only
      // the name is replaced by empty text.
      deliver(dtdHandler->unparsedEntityDecl(orEmpty(item->getNodeName()), e->getPublicId(),
                                             e->getSystemId(), e->getNotationName()));
    }
  }
  if (DOM::NamedNodeMap* notations = type->getNotations()) {
    int count = notations->getLength();
    for (int i = 0; i < count; ++i) {
      DOM::Node* item = notations->item(i);
      if (!item || item->getNodeType() != DOM::NOTATION_NODE) continue;
      DOM::Notation* n = static_cast<DOM::Notation*>(item);
      deliver(dtdHandler->notationDecl(orEmpty(item->getNodeName()), n->getPublicId(),
                                       n->getSystemId()));
    }
  }
}
