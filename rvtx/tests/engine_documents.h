// The loader's documents in the engine peer's terms, for the tests that
// check what crosses the engine connection: DOM trees as peer events and
// canonical XML, and holders made from XML text.
#ifndef RVTX_TESTS_ENGINE_DOCUMENTS_H
#define RVTX_TESTS_ENGINE_DOCUMENTS_H

#include <string>
#include <vector>

#include "enginepeer/wire.h"
#include "enginepeer/xml.h"
#include "vantix/dom.h"
#include "vantix/xml_document.h"

namespace rvtxtest {

// Terminated 16-bit text as the peer's string type ("" for null).
inline std::u16string peerText(const unsigned short* t) {
  std::u16string s;
  while (t != nullptr && *t != 0) s.push_back(static_cast<char16_t>(*t++));
  return s;
}

// Appends the events of node's children: elements with their attributes,
// text and CDATA as characters, processing instructions.
inline void appendEvents(DOM::Node* node, std::vector<enginepeer::Event>& out) {
  namespace ep = enginepeer;
  for (DOM::Node* c = node->getFirstChild(); c != nullptr; c = c->getNextSibling()) {
    switch (c->getNodeType()) {
      case DOM::ELEMENT_NODE: {
        std::vector<ep::Attribute> atts;
        DOM::NamedNodeMap* map = c->getAttributes();
        for (int i = 0; map != nullptr && i < map->getLength(); ++i) {
          DOM::Node* a = map->item(i);
          atts.push_back({peerText(a->getNodeName()), peerText(a->getNodeValue())});
        }
        out.push_back(ep::Event::startElement(peerText(c->getNodeName()), atts));
        appendEvents(c, out);
        out.push_back(ep::Event::endElement(peerText(c->getNodeName())));
        break;
      }
      case DOM::TEXT_NODE:
      case DOM::CDATA_SECTION_NODE:
        out.push_back(ep::Event::characters(peerText(c->getNodeValue())));
        break;
      case DOM::PROCESSING_INSTRUCTION_NODE:
        out.push_back(ep::Event::processingInstruction(peerText(c->getNodeName()),
                                                       peerText(c->getNodeValue())));
        break;
      default:
        break;
    }
  }
}

// The events of a DOM document in the peer's form (adjacent text nodes as
// they are); none for null.
inline std::vector<enginepeer::Event> domEvents(DOM::Document* doc) {
  std::vector<enginepeer::Event> out;
  if (doc != nullptr) appendEvents(doc, out);
  return out;
}

// Canonical XML of a holder's document (its DOM form), "" for none.
inline std::string canonical(XmlDocument* doc) {
  if (doc == nullptr || doc->getDocument() == nullptr) return std::string();
  return enginepeer::toXml(domEvents(doc->getDocument()));
}

// A holder over UTF-8 XML text; its own DOM is built at once, so the text
// is no longer used afterwards. Null when the text does not parse.
inline XmlDocument* fromXml(const std::string& xml) {
  static const unsigned short kUtf8[] = {'U', 'T', 'F', '-', '8', 0};
  XmlDocument* doc = XmlDocument_newFromBytes(reinterpret_cast<const unsigned char*>(xml.data()),
                                              static_cast<int>(xml.size()), kUtf8, 0);
  if (doc != nullptr && doc->getDocument() == nullptr) {
    XmlDocument_destroy(doc);
    return nullptr;
  }
  return doc;
}

}  // namespace rvtxtest

#endif
