// Helpers for the vocabulary, filter and node helper tests: the DOM tests'
// 16-bit text helpers, a document destroyed with its holder, and a rendering of a
// subtree that shows kinds, names, values and attributes in order.
#ifndef VANTIX_TESTS_QEL_QEL_TEST_UTIL_H
#define VANTIX_TESTS_QEL_QEL_TEST_UTIL_H

#include <initializer_list>
#include <string>

#include "dom/dom_test_util.h"
#include "vantix/dom.h"
#include "vantix/dom_impl.h"

namespace qeltest {

using domtest::lastCode;
using domtest::S;
using domtest::U;

struct Doc {
  DOM::Document* doc = DocumentImpl::newDocument();
  ~Doc() {
    if (doc) doc->destroy();
  }
  DOM::Element* el(const char* name) { return doc->createElement(U(name)); }
  // A new element appended to parent, with attributes given as name, value pairs.
  DOM::Element* add(DOM::Node* parent, const char* name,
                    std::initializer_list<const char*> attrs = {}) {
    DOM::Element* e = el(name);
    for (auto it = attrs.begin(); it != attrs.end() && it + 1 != attrs.end(); it += 2) {
      e->setAttribute(U(*it), U(*(it + 1)));
    }
    parent->appendChild(e);
    return e;
  }
  DOM::Node* text(DOM::Node* parent, const char* data) {
    U u(data);
    return parent->appendChild(doc->createTextNode(u, 0, u.size()));
  }
};

// One line per node, indented by depth: kind, name, value, attributes.
inline void render(DOM::Node* n, int depth, std::string& out) {
  out += std::string(static_cast<size_t>(depth) * 2, ' ');
  out += std::to_string(n->getNodeType()) + " " + S(n->getNodeName()) + " [" +
         S(n->getNodeValue()) + "]";
  if (DOM::NamedNodeMap* m = n->getAttributes()) {
    for (int i = 0; i < m->getLength(); ++i) {
      DOM::Attr* a = static_cast<DOM::Attr*>(m->item(i));
      out += " " + S(a->getName()) + "=\"" + S(a->getValue()) + "\"";
    }
  }
  out += "\n";
  for (DOM::Node* c = n->getFirstChild(); c; c = c->getNextSibling()) render(c, depth + 1, out);
}

inline std::string render(DOM::Node* n) {
  std::string out;
  render(n, 0, out);
  return out;
}

}  // namespace qeltest

#endif
