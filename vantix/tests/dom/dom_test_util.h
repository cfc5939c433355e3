// Helpers for the DOM tests: 16-bit text from UTF-8 and back, a document
// that is destroyed with the fixture, and the last error's code.
#ifndef VANTIX_TESTS_DOM_DOM_TEST_UTIL_H
#define VANTIX_TESTS_DOM_DOM_TEST_UTIL_H

#include <string>

#include "testsupport/u16.h"
#include "vantix/dom.h"
#include "vantix/dom_impl.h"

namespace domtest {

// 16-bit copy of a text, passed where the DOM takes const unicode*.
using U = testsupport::U16Text;

// UTF-8 form of a 16-bit text; "<null>" for null.
inline std::string S(const unicode* s) { return s ? testsupport::utf8(s) : "<null>"; }

inline int lastCode(DOM::Node* n) {
  DOM::DOMException* e = n->getLastError();
  return e ? e->getCode() : 0;
}

// Code of an error result, destroying it; 0 for null.
inline int codeOf(DOM::DOMException* e) {
  if (!e) return 0;
  int c = e->getCode();
  e->destroy();
  return c;
}

// Names of a node's children, joined by spaces (text nodes as their data).
// Reads the links directly, so the document's last error stays as it is.
inline std::string children(DOM::Node* n) {
  std::string r;
  NodeImpl* p = NodeImpl::of(n);
  for (NodeImpl* c = p->firstChildImpl(); c; c = c->nextSiblingImpl()) {
    if (c != p->firstChildImpl()) r += ' ';
    int t = c->type();
    r += (t == DOM::TEXT_NODE || t == DOM::CDATA_SECTION_NODE) ? S(c->valueText())
         : t == DOM::COMMENT_NODE                              ? std::string("#comment")
                                                               : S(c->nameText());
  }
  return r;
}

struct DocHolder {
  DOM::Document* doc = DocumentImpl::newDocument();
  ~DocHolder() { doc->destroy(); }
  DOM::Element* el(const char* name) { return doc->createElement(U(name)); }
  DOM::Text* text(const char* data) {
    U u(data);
    return doc->createTextNode(u, 0, static_cast<int>(S(u).size()));
  }
};

}  // namespace domtest

#endif
