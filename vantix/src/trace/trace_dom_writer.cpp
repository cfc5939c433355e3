// Trace_DOMWriter: DOMWriter with the content of sensitive elements masked.
#include "vantix/trace_dom_writer.h"


namespace {

// Writes a DOM tree with the content of chosen elements replaced by a fixed comment. writeTree()
// tests a node against the map, whose entries may also demand an attribute value. A match sets
// suppressContent while the base class writes the element and calls back into writeTree() for its
// attributes and children; attributes pass, other nodes become the comment. The map is borrowed,
// so it must outlive the writing.
const unsigned short* U(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

const char16_t kSuppressed[] = u"<!-- content suppressed -->";

typedef std::map<kustring, std::list<tustring>> AttrMap;

// A deep copy, since each entry deletes its own map; null stays null and keeps meaning "match by
// name alone".
AttrMap* copyOf(const AttrMap* map) { return map ? new AttrMap(*map) : nullptr; }

}  // namespace

// ---- ElementEntry ----

Trace_DOMWriter::ElementEntry::ElementEntry(const tustring& name, const AttributeEntry* attrs, int count)
    : name(name), attrMap(nullptr) {
  if (!attrs || count <= 0) return;
  attrMap = new AttrMap();
  try {
    // Values under the same attribute name gather in one list, and matching any of them is enough.
    for (int i = 0; i < count; ++i) {
      kustring key(attrs[i].name);
      key.setCaseSensitive(false);  // attribute names are matched ignoring case
      (*attrMap)[key].push_back(attrs[i].value);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws.
    delete attrMap;
    throw;
  }
}

Trace_DOMWriter::ElementEntry::ElementEntry(const ElementEntry& other)
    : name(other.name), attrMap(copyOf(other.attrMap)) {}

Trace_DOMWriter::ElementEntry& Trace_DOMWriter::ElementEntry::operator=(const ElementEntry& other) {
  if (this != &other) {
    // Copied before anything changes, so if this throws the entry keeps its old map.
    AttrMap* copy = copyOf(other.attrMap);
    name = other.name;
    delete attrMap;
    attrMap = copy;
  }
  return *this;
}

Trace_DOMWriter::ElementEntry::~ElementEntry() { delete attrMap; }

bool Trace_DOMWriter::ElementEntry::matchElement(DOM::Node* node) const {
  if (!node || node->getNodeType() != DOM::ELEMENT_NODE) return false;
  if (name.compareNoCase(node->getNodeName()) != 0) return false;
  if (!attrMap) return true;
  DOM::NamedNodeMap* attributes = node->getAttributes();
  if (!attributes) return false;
  const int count = attributes->getLength();
  for (int i = 0; i < count; ++i) {
    DOM::Node* attribute = attributes->item(i);
    if (!attribute) continue;
    kustring probe(attribute->getNodeName());
    probe.setCaseSensitive(false);
    auto found = attrMap->find(probe);
    if (found == attrMap->end()) continue;
    const unsigned short* value = attribute->getNodeValue();
    for (const tustring& accepted : found->second) {
      // "*" accepts any value, even an empty one; other values are compared ignoring case.
      if (accepted.compare(U(u"*")) == 0 || accepted.compareNoCase(value) == 0) return true;
    }
  }
  return false;
}

// ---- Trace_DOMWriter ----

Trace_DOMWriter::Trace_DOMWriter(DOM::Node* node, Writer* writer)
    : DOMWriter(node, writer), elementMap(nullptr), suppressContent(false) {}

Trace_DOMWriter::Trace_DOMWriter(DOM::Node* node, OutputStream* outputStream)
    : DOMWriter(node, outputStream), elementMap(nullptr), suppressContent(false) {}

Trace_DOMWriter::~Trace_DOMWriter() = default;

void Trace_DOMWriter::setSensitiveElements(const ElementMap* map) { elementMap = map; }

bool Trace_DOMWriter::isSensitive(DOM::Node* node) {
  if (!elementMap || !node || node->getNodeType() != DOM::ELEMENT_NODE) return false;
  // A linear walk: the map may come from a caller whose keys are
  // case-sensitive, and the names are compared ignoring case either way.
  const unsigned short* tag = node->getNodeName();
  for (const auto& entry : *elementMap) {
    // The tag must match both the map key and the name inside the entry.
    if (entry.first.compareNoCase(tag) == 0 && entry.second.matchElement(node)) return true;
  }
  return false;
}

void Trace_DOMWriter::writeTree(DOM::Node* node) {
  if (!node) return;
  if (suppressContent) {
    if (node->getNodeType() != DOM::ATTRIBUTE_NODE) {
      // Returning here keeps the walk out of the whole subtree. Each direct child gives its own
      // comment, so three children give three.
      if (beginMarkup()) put(U(kSuppressed));
      return;
    }
    DOMWriter::writeTree(node);
    return;
  }
  if (!isSensitive(node)) {
    DOMWriter::writeTree(node);
    return;
  }
  // A plain flag is enough: sensitive elements nested inside are suppressed above and never get
  // here.
  suppressContent = true;
  try {
    DOMWriter::writeTree(node);
  } catch (...) {
    // Otherwise everything this writer wrote later would be suppressed too.
    suppressContent = false;
    throw;
  }
  suppressContent = false;
}
