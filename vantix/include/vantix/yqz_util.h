// Node helpers: the text of a subtree, and copies of subtrees and whole
// documents from one document into another.
//
// Copies are made with the target document's factory operations and belong
// to the caller until inserted; YqzUtil_cloneDocument's result is the
// caller's to destroy(). The helpers never throw for exhausted memory (they
// return null or append nothing); with the target document's exceptions
// switched on, DOM errors are thrown as DOM::DOMException* as by the DOM
// itself, after what was built for the copy has been released.
//
// Thread safety: none beyond the DOM's (one thread per document at a time).
#ifndef VANTIX_YQZ_UTIL_H
#define VANTIX_YQZ_UTIL_H

#include "platform/plat_ucsfunc.h"
#include "vantix/dom.h"
#include "vantix/tstring.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

// Appends to text the values of every descendant of node that is not an
// element (text, CDATA, comments, processing instructions), in document
// order. Walks the tree without recursion.
void getDeepTextValue(DOM::Node* node, tustring& text);

extern "C" {

// The text of a node: for an element, document or document fragment the
// descendants' values as getDeepTextValue gives them, for any other node its
// value. *sizeNeeded (when not null) = length + 1. When buffer is not null and
// bufferSize >= 1, the first min(bufferSize, *sizeNeeded) - 1 units are
// copied and followed by a 0 unit; the text is cut, never overflowing.
// Nothing is written to the buffer when bufferSize <= 0. Returns buffer.
unicode* YqzUtil_getNodeText(DOM::Node* node, unicode* buffer, int bufferSize, int* sizeNeeded);

// A detached copy of sourceRoot and its subtree made by targetDoc: elements
// with their attributes in order, attributes, texts, CDATA sections, entity
// references, processing instructions, comments and document fragments.
// Null for the other node types (entities, documents, document types,
// notations), for null arguments, and when a factory operation fails (its
// error is then targetDoc's last error).
DOM::Node* YqzUtil_cloneSubtree(DOM::Document* targetDoc, DOM::Node* sourceRoot);

// Appends a copy of sourceRoot to parent, made by parent itself when parent is
// a document, else by parent's owner document. A copy the DOM refuses to
// append is released; one that cannot be made appends nothing and leaves
// WRONG_DOCUMENT_ERR as the document's last error.
void YqzUtil_graftSubtree(DOM::Node* parent, DOM::Node* sourceRoot);

// A new document holding copies of every child of doc, first to last; null
// for a null doc or when memory runs out.
DOM::Document* YqzUtil_cloneDocument(DOM::Document* doc);

}  // extern "C"

#pragma GCC visibility pop

#endif
