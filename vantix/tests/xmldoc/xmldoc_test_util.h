// Helpers for the bridge and holder tests: 16-bit literals, a handler that
// records SAX events as text, a canonical text form of a DOM tree, and a
// parse of XML text into a new document.
#ifndef VANTIX_TESTS_XMLDOC_XMLDOC_TEST_UTIL_H
#define VANTIX_TESTS_XMLDOC_XMLDOC_TEST_UTIL_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dom/named_node_map.h"
#include "testsupport/u16.h"
#include "vantix/dom.h"
#include "vantix/dom_impl.h"
#include "vantix/sax.h"
#include "vantix/sax_expat_parser.h"
#include "vantix/sax_impl.h"
#include "vantix/sax_to_dom.h"

namespace xdtest {

// A document destroyed when its holder goes.
struct DocDeleter {
  void operator()(DOM::Document* d) const {
    if (d) d->destroy();
  }
};
using DocPtr = std::unique_ptr<DOM::Document, DocDeleter>;

inline const unsigned short* U(const char16_t* s) {
  return reinterpret_cast<const unsigned short*>(s);
}

// 16-bit text for messages: printable ASCII as is, anything else escaped.
inline std::string narrow(const unsigned short* s, int n = -1) { return testsupport::escaped(s, n); }

// Widens ASCII/Latin-1 bytes to 16-bit units.
inline std::vector<unsigned short> wide(const std::string& s) {
  std::vector<unsigned short> v(s.begin(), s.end());
  for (auto& u : v) u &= 0xFF;
  v.push_back(0);
  return v;
}

// Records every event as one line; adjacent character events can be merged
// into one line, as a DOM would hold them.
class Recorder : public SAX::DocumentHandler, public SAX::DTDHandler {
 public:
  explicit Recorder(bool mergeText = true) : merge(mergeText) {}
  std::vector<std::string> events;
  int exceptionsFlag = -1;

  void* getDocumentHandlerImpl() override { return this; }
  void* getDTDHandlerImpl() override { return this; }
  void setDocumentLocator(SAX::Locator* l) override { locatorSeen = (l != nullptr); }
  SAX::SAXException* startDocument() override { return add("startDocument"); }
  SAX::SAXException* endDocument() override { return add("endDocument"); }
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override {
    std::string e = "start " + narrow(name);
    for (int i = 0; i < atts->getLength(); ++i) {
      e += " " + narrow(atts->getName(i)) + "=" + narrow(atts->getValue(i));
      std::string type = narrow(atts->getType(i));
      if (type != "CDATA") e += "(" + type + ")";
    }
    return add(e);
  }
  SAX::SAXException* endElement(const unsigned short* name) override {
    return add("end " + narrow(name));
  }
  SAX::SAXException* characters(const unsigned short* text, int start, int length) override {
    std::string t = narrow(text + start, length);
    if (merge && !events.empty() && events.back().compare(0, 6, "chars ") == 0) {
      events.back() += t;
      return nullptr;
    }
    return add("chars " + t);
  }
  SAX::SAXException* ignorableWhitespace(const unsigned short* text, int start,
                                         int length) override {
    return characters(text, start, length);
  }
  SAX::SAXException* processingInstruction(const unsigned short* target,
                                           const unsigned short* data) override {
    return add("pi " + narrow(target) + " " + narrow(data));
  }
  SAX::SAXException* comment(const unsigned short* text) override {
    return add("comment " + narrow(text));
  }
  int enableExceptions(int flag) override { return exceptionsFlag = flag; }
  SAX::SAXException* notationDecl(const unsigned short* name, const unsigned short* publicId,
                                  const unsigned short* systemId) override {
    return add("notation " + narrow(name) + " " + narrow(publicId) + " " + narrow(systemId));
  }
  SAX::SAXException* unparsedEntityDecl(const unsigned short* name,
                                        const unsigned short* publicId,
                                        const unsigned short* systemId,
                                        const unsigned short* notationName) override {
    return add("entity " + narrow(name) + " " + narrow(publicId) + " " + narrow(systemId) + " " +
               narrow(notationName));
  }

  std::string joined() const {
    std::string r;
    for (const auto& e : events) r += e + "|";
    return r;
  }
  bool locatorSeen = false;

 protected:
  virtual SAX::SAXException* add(const std::string& e) {
    events.push_back(e);
    return nullptr;
  }

 private:
  bool merge;
};

// Canonical text of a tree: every node, text nodes in brackets (so that two
// adjacent text nodes show as two), attributes with their ID flag, and the
// document type's name, entities and notations.
inline std::string dump(DOM::Node* node) {
  std::string out;
  NodeImpl* n = NodeImpl::of(node);
  if (!n) return "null";
  switch (n->type()) {
    case DOM::DOCUMENT_NODE: {
      DOM::DocumentType* t = static_cast<DOM::Document*>(node)->getDoctype();
      if (t) {
        out += "<!DOCTYPE " + narrow(t->getName());
        DOM::NamedNodeMap* e = t->getEntities();
        for (int i = 0; i < e->getLength(); ++i) {
          auto* x = static_cast<DOM::Entity*>(e->item(i));
          out += " E(" + narrow(e->item(i)->getNodeName()) + "," + narrow(x->getPublicId()) + "," +
                 narrow(x->getSystemId()) + "," + narrow(x->getNotationName()) + ")";
        }
        DOM::NamedNodeMap* m = t->getNotations();
        for (int i = 0; i < m->getLength(); ++i) {
          auto* x = static_cast<DOM::Notation*>(m->item(i));
          out += " N(" + narrow(m->item(i)->getNodeName()) + "," + narrow(x->getPublicId()) + "," +
                 narrow(x->getSystemId()) + ")";
        }
        out += ">";
      }
      break;
    }
    case DOM::ELEMENT_NODE: {
      out += "<" + narrow(n->nameText());
      NamedNodeMapImpl* m = static_cast<ElementImpl*>(n)->attributeMap();
      for (uint32_t i = 0; m && i < m->count(); ++i) {
        AttrImpl* a = static_cast<AttrImpl*>(m->at(i));
        out += " " + narrow(a->nameText()) + "=\"" + narrow(a->getValue()) + "\"";
        if (a->isId()) out += "#ID";
      }
      out += ">";
      break;
    }
    case DOM::TEXT_NODE:
      return "[" + narrow(n->valueText()) + "]";
    case DOM::CDATA_SECTION_NODE:
      return "<![CDATA[" + narrow(n->valueText()) + "]]>";
    case DOM::COMMENT_NODE:
      return "<!--" + narrow(n->valueText()) + "-->";
    case DOM::PROCESSING_INSTRUCTION_NODE:
      return "<?" + narrow(n->nameText()) + " " + narrow(n->valueText()) + "?>";
    case DOM::ENTITY_REFERENCE_NODE:
      return "&" + narrow(n->nameText()) + ";";
    default:
      return "?";
  }
  // Children iteratively would be nicer, but test trees are shallow.
  for (NodeImpl* c = n->firstChildImpl(); c; c = c->nextSiblingImpl()) out += dump(c->getInterface());
  if (n->type() == DOM::ELEMENT_NODE) out += "</" + narrow(n->nameText()) + ">";
  return out;
}

// Parses XML bytes (UTF-8 unless they say otherwise) into a new document;
// null when expat refuses them.
inline DOM::Document* parseXml(const std::string& xml) {
  DOM::Document* doc = DocumentImpl::newDocument();
  SAXtoDOM builder(doc);
  SAXexpatParser parser;
  parser.setDocumentHandler(&builder);
  parser.setDTDHandler(&builder);
  InputSourceImpl source;
  source.setByteStream(reinterpret_cast<const unsigned char*>(xml.data()),
                       static_cast<int>(xml.size()));
  SAX::SAXException* e = parser.parse(&source);
  if (e) {
    e->destroy();
    doc->destroy();
    return nullptr;
  }
  return doc;
}

// Events of expat over the XML text, adjacent characters merged.
inline std::string expatEvents(const std::string& xml, bool withDtd = true) {
  Recorder r;
  SAXexpatParser parser;
  parser.setDocumentHandler(&r);
  if (withDtd) parser.setDTDHandler(&r);
  InputSourceImpl source;
  source.setByteStream(reinterpret_cast<const unsigned char*>(xml.data()),
                       static_cast<int>(xml.size()));
  SAX::SAXException* e = parser.parse(&source);
  if (e) {
    e->destroy();
    return "parse error";
  }
  return r.joined();
}

}  // namespace xdtest

#endif
