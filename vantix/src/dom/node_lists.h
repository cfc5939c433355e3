// The library's node lists: the live list of a node's children and the live
// list of the elements below a root with a given name. Callers see them as
// DOM::NodeList only.
//
// Not thread-safe: one thread at a time per document.
#ifndef VANTIX_SRC_DOM_NODE_LISTS_H
#define VANTIX_SRC_DOM_NODE_LISTS_H

#include <vector>

#include "dom/dom_arena.h"
#include "vantix/dom_impl.h"

// Live list of a node's children.
class ChildNodeList final : public DOM::NodeList {
 public:
  void* getNodeListImpl() override { return this; }
  DOM::Node* item(int index) override;
  int getLength() override;
  void destroy() override {}  // belongs to its node

  void appendTo(ChildNodeList* head);
  ChildNodeList* getNext() const { return next; }
  static ChildNodeList* make(NodeImpl* parent);
  static void destroyList(ChildNodeList* head);  // every list of the chain

 private:
  explicit ChildNodeList(NodeImpl* parent);
  ~ChildNodeList() {}

  NodeImpl* parentNode;
  vantix::ArenaArray<NodeImpl*> nodeList;  // children found so far
  int parentState;                         // parent's count nodeList is valid for
  ChildNodeList* next;                     // next list of the same parent
};

// Live list of the elements below a root with a given name ("*": all), in
// document order.
class TagNameNodeList : public DOM::NodeList {
 public:
  TagNameNodeList(NodeImpl* root, const unicode* tagName);
  virtual ~TagNameNodeList();

  void* getNodeListImpl() override { return this; }
  DOM::Node* item(int index) override;
  int getLength() override;
  void destroy() override { delete this; }

  // The next matching element after `from` in document order, never leaving
  // the root's subtree; null when none is left.
  DOM::Node* next(DOM::Node* from);
  NodeImpl* nextMatch(NodeImpl* from) const;
  NodeImpl* root() const { return rootNode; }
  void rootGone() { rootNode = nullptr; nodeList.clear(); }

 private:
  bool matches(const NodeImpl* n) const;

  NodeImpl* rootNode;            // null once the root was destroyed
  unicode* tagName;              // own copy (heap)
  bool wild;                     // tagName is "*"
  DocumentImpl* ownerDoc;        // where the list is registered, or null
  std::vector<NodeImpl*> nodeList;  // matches found so far
  unsigned long rootState;       // tree state nodeList is valid for
};

#endif
