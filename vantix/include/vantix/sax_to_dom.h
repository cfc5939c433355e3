// SAXtoDOM: a SAX document handler and DTD handler that builds a DOM tree
// from the events it receives.
//
// The document stays the caller's; the handler switches the document's
// exceptions on (so that DOM failures arrive as thrown DOM::DOMException*)
// and, for this library's own DOM, its name checks off. startDocument()
// empties the document first.
//
// Adjacent character events end as one text node. The text of such a run is
// collected in the handler and stored in the node once the run ends (at the
// next event that adds a node or moves to another element, or at
// endDocument), so a long run costs amortised O(1) per character. Between
// events of a run the node may not yet show all of its text.
//
// Every event catches a DOM::DOMException*, destroys it and reports a new
// SAX::SAXException with the same message (null for the library's own DOM
// errors, which carry none): returned, or thrown while exceptions are on.
//
// Used by one thread at a time.
#ifndef VANTIX_SAX_TO_DOM_H
#define VANTIX_SAX_TO_DOM_H

#include <stddef.h>

#include "vantix/dom.h"
#include "vantix/sax.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class DocumentImpl;

class SAXtoDOM : public SAX::DocumentHandler, public SAX::DTDHandler {
 public:
  explicit SAXtoDOM(DOM::Document* document);
  virtual ~SAXtoDOM();
  SAXtoDOM(const SAXtoDOM&) = delete;
  SAXtoDOM& operator=(const SAXtoDOM&) = delete;

  // --- SAX::DocumentHandler ---
  void* getDocumentHandlerImpl() override;
  // Ignored.
  void setDocumentLocator(SAX::Locator* locator) override;
  // Removes and destroys every child of the document.
  SAX::SAXException* startDocument() override;
  // Merges adjacent text among the document's children; names a document
  // type made for declarations after the document element.
  SAX::SAXException* endDocument() override;
  // A new element with the attributes of the list (type "ID" sets the
  // attribute's ID flag on this library's DOM), appended to the current
  // node; it becomes the current node. A null list means no attributes.
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override;
  // Back to the parent of the current node (the name is not checked).
  SAX::SAXException* endElement(const unsigned short* name) override;
  // text[start .. start+length) as text of the current node; a null text
  // counts as empty; a negative start or length is an error (DOM code 1).
  SAX::SAXException* characters(const unsigned short* text, int start, int length) override;
  SAX::SAXException* ignorableWhitespace(const unsigned short* text, int start,
                                         int length) override;
  SAX::SAXException* processingInstruction(const unsigned short* target,
                                           const unsigned short* data) override;
  SAX::SAXException* comment(const unsigned short* text) override;
  // Serves both interfaces: nonzero makes errors thrown. Returns the flag.
  int enableExceptions(int flag) override;

  // --- SAX::DTDHandler (this library's DOM only; ignored otherwise) ---
  void* getDTDHandlerImpl() override;
  // The declaration goes into the document type's notations or entities
  // map; a document type is created when the document has none.
  SAX::SAXException* notationDecl(const unsigned short* name, const unsigned short* publicId,
                                  const unsigned short* systemId) override;
  SAX::SAXException* unparsedEntityDecl(const unsigned short* name,
                                        const unsigned short* publicId,
                                        const unsigned short* systemId,
                                        const unsigned short* notationName) override;

 protected:
  DOM::Document* document;  // not owned
  DOM::Node* currentNode;   // receives the next child
  int throwExceptions;      // nonzero: throw errors
  bool tarvexDOM;           // the document is this library's own DOM

 private:
  template <class Step> SAX::SAXException* guarded(Step step);
  void appendText(const unsigned short* text, int start, int length);
  void endTextRun();
  void appendChild(DOM::Node* child);
  void nameDoctype();
  void growRun(size_t units);
  void wipeRun(size_t n);
  // This library's DOM: nodes are made and linked through the internal
  // operations, with the checks of the public ones; a refusal is reported
  // through the public operation, so errors are the same.
  void buildElement(const unsigned short* name, SAX::AttributeList* atts);
  void endPendingRun();

  DOM::CharacterData* runNode;  // text node of the current run, or null
  bool runBuffered;             // runText holds the run's whole text
  bool runPending;              // runText holds the text of a node not made yet
  unsigned short* runText;      // owned; wiped before it is freed (texts may be secrets)
  size_t runLength;             // units in runText
  size_t runCapacity;           // units runText has room for
  DocumentImpl* ownDocument;    // the document when it is this library's, else null
};

#pragma GCC visibility pop

#endif
