// The live node lists: a node's children and the elements by tag name. Both
// keep a cache filled lazily, only as far as asked, and drop it when the
// count they were filled for has moved.
#include <limits.h>
#include <string.h>

#include <new>

#include "dom/dom_text.h"
#include "dom/node_lists.h"
#include "vantix/dom_impl.h"

namespace dt = vantix::domtext;

namespace {
// Compared once, in the constructor of TagNameNodeList; matches then tests only the flag.
constexpr dt::Fixed kWild(u"*");
}

// ---------------------------------------------------------------------------
// Children.

ChildNodeList::ChildNodeList(NodeImpl* parent)
    : parentNode(parent), parentState(parent->changeCount), next(nullptr) {}

// The list lives in the arena of the parent's document, not on the heap, so it has to end through
// destroyList and never through delete.
ChildNodeList* ChildNodeList::make(NodeImpl* parent) {
  void* p = parent->arena().allocate(sizeof(ChildNodeList));
  return new (p) ChildNodeList(parent);
}

void ChildNodeList::destroyList(ChildNodeList* head) {
  while (head) {
    // The link and the arena are both read through head, so they are fetched before it is
    // destroyed and its memory given back.
    ChildNodeList* next = head->next;
    vantix::DomArena& a = head->parentNode->arena();
    head->nodeList.free(a);
    head->~ChildNodeList();
    a.release(head, sizeof(ChildNodeList));
    head = next;
  }
}

void ChildNodeList::appendTo(ChildNodeList* head) {
  while (head->next) head = head->next;
  // Added at the end, so the head its owner holds stays the same. head must not be null.
  head->next = this;
}

DOM::Node* ChildNodeList::item(int index) {
  // Comes first because children that are still pending have to exist before the list looks for
  // them.
  parentNode->realizeChildren();
  if (parentState != parentNode->changeCount) {
    nodeList.clear();
    parentState = parentNode->changeCount;
  }
  if (index < 0) return nullptr;
  uint32_t want = static_cast<uint32_t>(index);
  if (want < nodeList.size()) return nodeList[want]->getInterface();
  // Goes on from the last child found instead of starting over. With 3 children cached, index 5
  // starts at the third one's sibling and adds three more.
  NodeImpl* n = nodeList.size() ? nodeList[nodeList.size() - 1]->nextSibling
                                : parentNode->firstChild;
  vantix::DomArena& a = parentNode->arena();
  for (; n; n = n->nextSibling) {
    nodeList.push(a, n);
    if (nodeList.size() > want) return n->getInterface();
  }
  return nullptr;
}

int ChildNodeList::getLength() {
  // No list reaches this index, so the search runs to the last child and leaves all of them in the
  // cache to be counted.
  item(INT_MAX);
  return dt::toInt(nodeList.size());
}

// ---------------------------------------------------------------------------
// Elements by tag name.

TagNameNodeList::TagNameNodeList(NodeImpl* root, const unicode* name)
    : rootNode(root),
      tagName(nullptr),
      wild(dt::same(name, kWild)),
      ownerDoc(root->document),
      rootState(root->document->treeState()) {
  // Copied with its terminator, since the list may outlive the caller's text. A null name leaves
  // tagName null.
  if (name) {
    size_t n = DSunilen(name);
    tagName = new unicode[n + 1];
    DSmemcpy(tagName, name, (n + 1) * sizeof(unicode));
  }
  root->markTagListRoot();
  // A list that wasn't registered forgets the document, so the destructor won't try to deregister
  // it.
  if (!ownerDoc->registerNodeList(this)) ownerDoc = nullptr;
}

TagNameNodeList::~TagNameNodeList() {
  if (ownerDoc) ownerDoc->deregisterNodeList(this);
  delete[] tagName;
}

bool TagNameNodeList::matches(const NodeImpl* n) const {
  return n->nodeKind == DOM::ELEMENT_NODE && (wild || dt::same(n->nodeName, tagName));
}

// Document order below the root: down to the first child, else along to the
// next sibling, else up to the nearest ancestor with a next sibling, but
// never above the root.
NodeImpl* TagNameNodeList::nextMatch(NodeImpl* from) const {
  // The starting node itself is never returned, so starting from the root gives the first match
  // below it. With A and C under the root and B under A, B climbs to A and goes on to C.
  NodeImpl* n = from;
  while (n) {
    if (n->firstChild) {
      n = n->firstChild;
    } else {
      while (n && n != rootNode && !n->nextSibling) n = n->parentNode;
      // Also reached when the root has no children. Its siblings must not be visited.
      if (!n || n == rootNode) return nullptr;
      n = n->nextSibling;
    }
    if (matches(n)) return n;
  }
  return nullptr;
}

DOM::Node* TagNameNodeList::next(DOM::Node* from) {
  NodeImpl* m = rootNode ? nextMatch(NodeImpl::of(from)) : nullptr;
  return m ? m->getInterface() : nullptr;
}

DOM::Node* TagNameNodeList::item(int index) {
  if (!rootNode) return nullptr;
  // The state is the document's, not the root's, so a change outside the subtree can drop the
  // cache as well.
  unsigned long state = rootNode->document->treeState();
  if (state != rootState) {
    nodeList.clear();
    rootState = state;
  }
  if (index < 0) return nullptr;
  size_t want = static_cast<size_t>(index);
  if (want < nodeList.size()) return nodeList[want]->getInterface();
  // The last match is a valid place to resume only because the cache was cleared above if the tree
  // had changed.
  NodeImpl* from = nodeList.empty() ? rootNode : nodeList.back();
  while (nodeList.size() <= want) {
    NodeImpl* m = nextMatch(from);
    // The matches found so far stay cached, which is how getLength gets its count from an index
    // out of reach.
    if (!m) return nullptr;
    nodeList.push_back(m);
    from = m;
  }
  return nodeList[want]->getInterface();
}

int TagNameNodeList::getLength() {
  item(INT_MAX);
  return dt::toInt(nodeList.size());
}
