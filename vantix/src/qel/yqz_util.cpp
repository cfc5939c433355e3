// Node text and copies of subtrees and documents. Trees are walked along the
// node links without recursion, so a deep document cannot exhaust the stack.
#include "vantix/yqz_util.h"

#include <limits.h>
#include <stddef.h>

#include <new>

#include "dom/named_node_map.h"
#include "vantix/dom_impl.h"

namespace {

bool isContainer(int type) {
  return type == DOM::ELEMENT_NODE || type == DOM::DOCUMENT_NODE ||
         type == DOM::DOCUMENT_FRAGMENT_NODE;
}

int clampInt(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// The node after n in document order within root's subtree, or null.
NodeImpl* nextInTree(NodeImpl* n, NodeImpl* root) {
  if (n->firstChildImpl() != nullptr) return n->firstChildImpl();
  while (n != root) {
    if (n->nextSiblingImpl() != nullptr) return n->nextSiblingImpl();
    n = n->parentImpl();
  }
  return nullptr;
}

const unicode kEmpty[1] = {0};

// True for no error; else records a copy of err as target's last error (the
// result convention of setAttribute and setValue leaves it alone), releases
// err and gives false.
bool keep(DOM::Document* target, DOM::DOMException* err) {
  if (err == nullptr) return true;
  static_cast<DocumentImpl*>(NodeImpl::of(target))
      ->setError(static_cast<DOMExceptionImpl*>(err->getDOMExceptionImpl()));
  err->destroy();
  return false;
}

// A shallow copy of src made by target: an element with its attributes, an
// attribute with its value, or a leaf. Null for a kind that is not copied
// (*copyable false) or a failed step (*copyable true; the error is target's
// last error).
DOM::Node* copyNode(DOM::Document* target, NodeImpl* src, bool* copyable) {
  *copyable = true;
  switch (src->type()) {
    case DOM::ELEMENT_NODE: {
      DOM::Element* e = target->createElement(src->nameText());
      if (e == nullptr) return nullptr;
      NamedNodeMapImpl* map = static_cast<ElementImpl*>(src)->attributeMap();
      try {
        for (uint32_t i = 0; map != nullptr && i < map->count(); ++i) {
          AttrImpl* a = static_cast<AttrImpl*>(map->at(i));
          const unicode* value = a->getValue();
          if (!keep(target, e->setAttribute(a->nameText(), value ? value : kEmpty))) {
            e->destroy();
            return nullptr;
          }
        }
      } catch (...) {
        e->destroy();
        throw;
      }
      return e;
    }
    case DOM::ATTRIBUTE_NODE: {
      DOM::Attr* a = target->createAttribute(src->nameText());
      if (a == nullptr) return nullptr;
      try {
        if (!keep(target, a->setValue(static_cast<AttrImpl*>(src)->getValue()))) {
          a->destroy();
          return nullptr;
        }
      } catch (...) {
        a->destroy();
        throw;
      }
      return a;
    }
    case DOM::TEXT_NODE:
    case DOM::CDATA_SECTION_NODE: {
      const unicode* data = src->valueText();
      int n = data ? clampInt(DSunilen(data)) : 0;
      if (src->type() == DOM::TEXT_NODE) return target->createTextNode(data, 0, n);
      return target->createCDATASection(data, 0, n);
    }
    case DOM::ENTITY_REFERENCE_NODE:
      return target->createEntityReference(src->nameText());
    case DOM::PROCESSING_INSTRUCTION_NODE:
      return target->createProcessingInstruction(src->nameText(), src->valueText());
    case DOM::COMMENT_NODE:
      return target->createComment(src->valueText());
    case DOM::DOCUMENT_FRAGMENT_NODE:
      return target->createDocumentFragment();
    default:
      *copyable = false;
      return nullptr;
  }
}

// The copy of a subtree. Children of elements and fragments are copied in
// order; a child of a kind that is not copied is left out. A failed step
// releases what was built and gives null. With the target's exceptions on, a
// DOM error is thrown on after the partial copy is released.
DOM::Node* copyTree(DOM::Document* target, NodeImpl* root) {
  bool copyable;
  DOM::Node* top = copyNode(target, root, &copyable);
  if (top == nullptr) return nullptr;
  int rootType = root->type();
  if (rootType != DOM::ELEMENT_NODE && rootType != DOM::DOCUMENT_FRAGMENT_NODE) return top;
  DOM::Node* c = nullptr;  // the latest copy, detached until appended
  try {
    NodeImpl* src = root->firstChildImpl();
    DOM::Node* into = top;  // the copy that src's copy goes under
    while (src != nullptr) {
      c = copyNode(target, src, &copyable);
      bool descend = false;
      if (c != nullptr) {
        if (into->appendChild(c) == nullptr) {
          c->destroy();
          top->destroy();
          return nullptr;
        }
        descend = src->type() == DOM::ELEMENT_NODE && src->firstChildImpl() != nullptr;
      } else if (copyable) {
        top->destroy();
        return nullptr;
      }
      if (descend) {
        into = c;
        src = src->firstChildImpl();
        continue;
      }
      // On to the next sibling, climbing as far as needed.
      while (src->nextSiblingImpl() == nullptr) {
        src = src->parentImpl();
        if (src == root) return top;
        into = NodeImpl::iface(NodeImpl::of(into)->parentImpl());
      }
      src = src->nextSiblingImpl();
    }
  } catch (...) {
    if (c != nullptr && NodeImpl::of(c)->parentImpl() == nullptr) c->destroy();
    top->destroy();
    throw;
  }
  return top;
}

}  // namespace

void getDeepTextValue(DOM::Node* node, tustring& text) {
  NodeImpl* root = NodeImpl::of(node);
  if (root == nullptr) return;
  for (NodeImpl* n = root->firstChildImpl(); n != nullptr; n = nextInTree(n, root)) {
    if (n->type() == DOM::ELEMENT_NODE) continue;
    if (const unicode* v = n->valueText()) text.append(v);
  }
}

extern "C" {

unicode* YqzUtil_getNodeText(DOM::Node* node, unicode* buffer, int bufferSize, int* sizeNeeded) {
  // A buffer without room gets nothing, not even the terminator.
  if (buffer != nullptr && bufferSize > 0) buffer[0] = 0;
  tustring text;
  try {
    if (node != nullptr) {
      if (isContainer(NodeImpl::of(node)->type())) {
        getDeepTextValue(node, text);
      } else if (const unicode* v = node->getNodeValue()) {
        text = v;
      }
    }
  } catch (...) {
    // Exhausted memory: report the empty text.
    text.clear();
  }
  int needed = text.size() >= static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size()) + 1;
  if (sizeNeeded != nullptr) *sizeNeeded = needed;
  if (buffer != nullptr && bufferSize > 0) {
    int n = bufferSize < needed ? bufferSize : needed;
    for (int i = 0; i < n - 1; ++i) buffer[i] = text[static_cast<size_t>(i)];
    buffer[n - 1] = 0;
  }
  return buffer;
}

DOM::Node* YqzUtil_cloneSubtree(DOM::Document* targetDoc, DOM::Node* sourceRoot) {
  if (targetDoc == nullptr || sourceRoot == nullptr) return nullptr;
  try {
    return copyTree(targetDoc, NodeImpl::of(sourceRoot));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void YqzUtil_graftSubtree(DOM::Node* parent, DOM::Node* sourceRoot) {
  if (parent == nullptr) return;
  DOM::Document* target = NodeImpl::of(parent)->type() == DOM::DOCUMENT_NODE
                              ? static_cast<DocumentImpl*>(NodeImpl::of(parent))
                              : parent->getOwnerDocument();
  DOM::Node* copy = YqzUtil_cloneSubtree(target, sourceRoot);
  try {
    // A null copy is refused by the DOM, which leaves WRONG_DOCUMENT_ERR.
    if (parent->appendChild(copy) == nullptr && copy != nullptr) copy->destroy();
  } catch (...) {
    if (copy != nullptr && NodeImpl::of(copy)->parentImpl() == nullptr) copy->destroy();
    throw;
  }
}

DOM::Document* YqzUtil_cloneDocument(DOM::Document* doc) {
  if (doc == nullptr) return nullptr;
  DOM::Document* copy = nullptr;
  try {
    copy = DocumentImpl::newDocument();
    NodeImpl* src = NodeImpl::of(doc);
    for (NodeImpl* c = src->firstChildImpl(); c != nullptr; c = c->nextSiblingImpl()) {
      YqzUtil_graftSubtree(copy, c->getInterface());
    }
  } catch (const std::bad_alloc&) {
    if (copy != nullptr) copy->destroy();
    return nullptr;
  }
  return copy;
}

}  // extern "C"
