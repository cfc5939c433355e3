// The library's named node map: the attributes of an element, or the
// entities or notations of a document type. Callers see it as
// DOM::NamedNodeMap only.
//
// Not thread-safe: one thread at a time per document.
#ifndef VANTIX_SRC_DOM_NAMED_NODE_MAP_H
#define VANTIX_SRC_DOM_NAMED_NODE_MAP_H

#include <stdint.h>

#include <vector>

#include "dom/dom_arena.h"
#include "vantix/dom_impl.h"

// Items of an element (attributes) or a document type (entities or
// notations), in the order they were added. The map owns what it holds.
class NamedNodeMapImpl final : public DOM::NamedNodeMap {
 public:
  void* getNamedNodeMapImpl() override { return this; }
  DOM::Node* getNamedItem(const unicode* name) override;
  DOM::Node* setNamedItem(DOM::Node* arg) override;
  DOM::Node* removeNamedItem(const unicode* name) override;
  DOM::Node* item(int index) override;
  int getLength() override;

  void sort() { needSort = false; }
  int findItem(const unicode* name) const;
  void addAttr(DOM::Node* node);
  void removeAttr(DOM::Node* node);
  NamedNodeMapImpl* cloneThis(NodeImpl* newOwner) const;

  // Internal, code-returning forms of the map operations.
  int setChecked(NodeImpl* arg, NodeImpl** replaced);
  NodeImpl* take(int index);           // takes item index out; caller's now
  void detach(NodeImpl* node);         // takes node out if held here
  // Hands every item over, chained through their sibling links in front
  // of chain.
  void takeAll(NodeImpl*& chain);
  // Building: room for n items in all; whether an item of this name (the
  // document's shared copy) is held; a new attribute of a new element taken
  // in as setChecked takes it when it holds none of that name.
  void reserve(uint32_t n);
  bool holdsName(const unicode* sharedName) const;
  void addNew(AttrImpl* attr);
  uint32_t count() const { return nodeList.size(); }
  NodeImpl* at(uint32_t i) const { return nodeList[i]; }

  // itemType: the only node type the map holds (2, 6 or 12).
  static NamedNodeMapImpl* make(NodeImpl* owner, int itemType);
  // Destroys every item still held (last to first), then the map.
  static void release(NamedNodeMapImpl* map);

 private:
  NamedNodeMapImpl(NodeImpl* owner, int itemType);
  ~NamedNodeMapImpl() {}

  // Position of the item named by the document's shared copy of a name, or
  // -1.
  int position(const unicode* sharedName) const;
  // The index by name of a map of many items: made when a lookup needs it,
  // kept up as items are added, dropped when one is taken out (positions
  // move) or when it would grow. Without memory for it, lookups walk the
  // items as a small map's do.
  bool ensureIndex() const;
  void indexAdd(uint32_t position);
  void dropIndex() const;

  NodeImpl* owner;                          // element or document type
  vantix::ArenaArray<NodeImpl*> nodeList;   // items, in insertion order
  // Open-addressed on the address of an item's shared name; a slot holds
  // the item's position + 1 (0: free). Null when there is none.
  mutable uint32_t* byName;
  mutable uint32_t nameSlots;              // a power of two, or 0
  bool needSort;
  unsigned char itemType;
};

#endif
