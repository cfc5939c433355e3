// DOMtoSAX: a SAX::Parser that walks a DOM tree and reports it as SAX events,
// so that code written against a parser (the SAX writer, the wire encoder,
// the JNI bridge) can read a document that only exists as a tree.
//
// Ownership: the document and the handlers stay the caller's and must outlive
// every parse(). Error objects that parse() returns or throws belong to the
// caller (destroy()). The walk is iterative, so tree depth costs no stack.
//
// A parser is used by one thread at a time; parse() is not re-entrant.
#ifndef VANTIX_SRC_XMLDOC_DOM_TO_SAX_H
#define VANTIX_SRC_XMLDOC_DOM_TO_SAX_H

#include <vector>

#include "vantix/dom.h"
#include "vantix/sax.h"
#include "vantix/sax_impl.h"

class DOMtoSAX : public SAX::Parser {
 public:
  // The document may be null: parse() then reports an empty document.
  explicit DOMtoSAX(DOM::Document* document);
  virtual ~DOMtoSAX();
  DOMtoSAX(const DOMtoSAX&) = delete;
  DOMtoSAX& operator=(const DOMtoSAX&) = delete;

  void* getParserImpl() override;
  // Not supported: a new SAXException "DOMtoSAX::setLocale() not supported",
  // returned (or thrown while exceptions are on); the caller releases it.
  SAX::SAXException* setLocale(const unsigned short* locale) override;
  // Ignored: a tree has no external entities.
  void setEntityResolver(SAX::EntityResolver* resolver) override;
  // Store the handler (not owned; null removes it). The handler's own
  // exception switch is left as it is.
  void setDTDHandler(SAX::DTDHandler* handler) override;
  void setDocumentHandler(SAX::DocumentHandler* handler) override;
  // Ignored: a walk finds no errors in its input.
  void setErrorHandler(SAX::ErrorHandler* handler) override;
  // Walks the whole document; the source is ignored. Without a document
  // handler nothing happens. Null when the walk completed; otherwise the
  // error that ended it: a handler's SAX::SAXException (returned or thrown),
  // or, for a DOM::DOMException thrown during the walk, a new
  // SAX::SAXParseException with the DOM error's message and a locator with
  // the system id "DOM tree", line -1 and column -1. Thrown instead of
  // returned while exceptions are on. No locator is given to the handler.
  SAX::SAXException* parse(SAX::InputSource* source) override;
  // Nonzero: errors are thrown instead of returned. Returns the flag.
  int enableExceptions(int flag) override;

 protected:
  DOM::Document* document;                // not owned
  SAX::DocumentHandler* documentHandler;  // not owned
  SAX::DTDHandler* dtdHandler;            // not owned
  int throwExceptions;                    // nonzero: throw errors
  AttributeListImpl attList;              // the attributes of the current element
  bool tarvexDOM;                         // the tree is this library's own DOM

 private:
  template <class Nav> void walk();
  void walkDoctype();
  void deliver(SAX::SAXException* result);

  // Row array handed to attList: (name, type, value) per attribute, then a
  // null pointer. The texts are the tree's own; nothing is copied.
  std::vector<const unsigned short*> rows;
};

#endif
