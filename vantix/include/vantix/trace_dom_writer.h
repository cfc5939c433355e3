// Trace_DOMWriter: the DOM writer that trace objects dump documents with. It
// writes as DOMWriter does, except that the content of sensitive elements
// (passwords, key material) is replaced by "<!-- content suppressed -->";
// their tags and attributes are written as usual.
//
// An element is sensitive when the map set with setSensitiveElements holds an
// entry of its name that matches it: an entry without attribute list matches
// by name alone; otherwise the element matches as soon as one of its
// attributes has a listed name and one of that name's listed values (or the
// list holds "*"). Element names, attribute names and values are compared
// without regard to case, so a differently spelt secret is masked too.
//
// The map is not owned and must outlive the writer's writes. A writer
// belongs to one thread at a time.
#ifndef VANTIX_TRACE_DOM_WRITER_H
#define VANTIX_TRACE_DOM_WRITER_H

#include <list>
#include <map>

#include "vantix/dom.h"
#include "vantix/dom_writer.h"
#include "vantix/tstring.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class Trace_DOMWriter : public DOMWriter {
 public:
  // One accepted attribute value of a sensitive element.
  class AttributeEntry {
   public:
    AttributeEntry() = default;
    AttributeEntry(const tustring& name, const tustring& value) : name(name), value(value) {}

    tustring name;
    tustring value;
  };

  // What makes elements of one name sensitive.
  class ElementEntry {
   public:
    // Sensitive by name alone.
    ElementEntry() : attrMap(nullptr) {}
    // Sensitive by name alone when attrs is null or count is 0 or less;
    // otherwise when one of the attributes matches (each entry's value is
    // appended to the list of its name).
    ElementEntry(const tustring& name, const AttributeEntry* attrs, int count);
    // Deep copies.
    ElementEntry(const ElementEntry& other);
    ElementEntry& operator=(const ElementEntry& other);
    ~ElementEntry();

    // True when node is an element this entry makes sensitive.
    bool matchElement(DOM::Node* node) const;

    tustring name;
    // Attribute name (ignoring case) -> accepted values; null when the
    // element is sensitive by name alone. Owned.
    std::map<kustring, std::list<tustring>>* attrMap;
  };

  typedef std::map<kustring, ElementEntry> ElementMap;

  // As DOMWriter's constructors.
  Trace_DOMWriter(DOM::Node* node, Writer* writer);
  Trace_DOMWriter(DOM::Node* node, OutputStream* outputStream);
  ~Trace_DOMWriter() override;
  Trace_DOMWriter(const Trace_DOMWriter&) = delete;
  Trace_DOMWriter& operator=(const Trace_DOMWriter&) = delete;

  // While the content of a sensitive element is written, every node but an
  // attribute becomes "<!-- content suppressed -->"; otherwise as DOMWriter.
  void writeTree(DOM::Node* node) override;

  // True for an element that the map makes sensitive; false for every other
  // node and while no map is set.
  virtual bool isSensitive(DOM::Node* node);

  // The map to mask by (not owned); null masks nothing.
  void setSensitiveElements(const ElementMap* map);

 protected:
  const ElementMap* elementMap;  // not owned
  bool suppressContent;          // inside a sensitive element
};

#pragma GCC visibility pop

#endif
