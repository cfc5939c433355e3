// DOMWriter: serialises a DOM node and its subtree as XML text.
//
// Output goes to the caller's Writer, or to an EncodingStreamWriter that the
// DOMWriter makes itself (owned) over the caller's OutputStream in the
// configured encoding ("UTF-8" when none is set), at the first write() and
// again after setEncoding(). The root node and the stream stay the caller's;
// the stream is never closed.
//
// What is refused (write() returns 0 and writes nothing further): names that
// are not XML Names, comments holding "--" or ending in "-", processing
// instruction targets that are not Names or are "xml", data holding "?>",
// characters XML cannot carry in text, attribute values or CDATA, an
// encoding name or DOCTYPE identifiers that cannot stand in the prolog, a
// tree nested deeper than MAX_DEPTH elements, and output the stream did not
// take in full. A character the encoding cannot represent becomes a character
// reference in text, attribute values and CDATA; in names, comments,
// processing instructions and text written without escaping its
// CharEncodingException* passes out of write() (the catcher deletes it).
//
// Subclasses (the trace writer) override writeTree(); the element case calls
// writeTree() again for each attribute and each child, so an override sees
// every node. A subclass that writes markup of its own through `writer`
// calls beginMarkup() first. One writer per thread.
#ifndef VANTIX_DOM_WRITER_H
#define VANTIX_DOM_WRITER_H

#include <stack>

#include "vantix/dom.h"
#include "vantix/encoding_stream_writer.h"
#include "vantix/stream.h"
#include "vantix/xml_util.h"
#include "vantix/writer_settings.h"
#include "vantix/xml_writer.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class NodeImpl;

class DOMWriter : public WriterSettings {
 public:
  // Writes to the caller's text writer (not owned).
  DOMWriter(DOM::Node* node, Writer* writer);
  // Writes to the caller's stream through an owned text writer.
  DOMWriter(DOM::Node* node, OutputStream* outputStream);
  DOMWriter(const DOMWriter&) = delete;
  DOMWriter& operator=(const DOMWriter&) = delete;

  // --- XmlWriter ---
  void* getXmlWriterImpl() override;
  // write(root). 0 on an unknown encoding (the exception is deleted) and on
  // refused content or a failed stream; a CharEncodingException* from text
  // that cannot be escaped passes out.
  int write() override;
  // The settings: see WriterSettings.

  // --- DOMWriter ---
  // Frees the state stack; the settings go with WriterSettings.
  virtual ~DOMWriter();
  // Writes node (and its subtree) at indentation level 0: the declaration
  // when it is on, then the tree; flushes. 1 written, 0 failed (as write()).
  virtual int write(DOM::Node* node);
  // <?xml version="1.0" encoding="..." standalone="yes"?> (encoding when
  // set, standalone when on), with no line break after it.
  virtual void writeDeclaration();
  // <!DOCTYPE name PUBLIC "pub" "sys" > or <!DOCTYPE name SYSTEM "sys" >;
  // name from the document type node, else the first element child; nothing
  // when there is neither.
  virtual void writeDTD(DOM::Document* document);
  // Writes one node by its type (see dom_writer.cpp).
  virtual void writeTree(DOM::Node* node);
  // A line feed and indentLevel tabs before an element, processing
  // instruction or comment whose previous sibling is not text or CDATA,
  // when indenting outside xml:space="preserve".
  virtual void injectWhitespace(DOM::Node* node);
  // Save and restore xmlSpace around an element.
  virtual void pushState();
  virtual void popState();

  // True once this write() has refused content or lost output.
  bool hasFailed() const { return failedWrite; }

  // Deepest element nesting written; deeper trees are refused.
  static constexpr int MAX_DEPTH = 1024;

 protected:
  // Marks this write() as failed: nothing further is written.
  void fail() { failedWrite = true; }
  // Ends a run of text before markup is written; false (and the write
  // failed) when the text ended in half a surrogate pair.
  bool beginMarkup();
  // Writes a fixed text; false once the write has failed.
  bool put(const unsigned short* text);
  // Line feed and `level` tabs.
  void newLine(int level);

  DOM::Node* root;                // not owned
  int indentLevel;
  std::stack<int>* stateStack;    // saved xmlSpace values, created on first use
  int xmlSpace;                   // 1 inside xml:space="preserve"

  bool failedWrite;               // this write() refused content or lost bytes
  int depth;                      // element nesting of the node being written
  XMLUtil::TextState textState;   // escaping state across adjacent text nodes

 private:
  void writeChildren(DOM::Node* node);
  // writeTree for every node type by the DOM interface.
  void writeGeneric(DOM::Node* node);
  // writeTree for a node of this library's DOM, read through its
  // implementation (only for a DOMWriter itself: a derived writer sees every
  // node through writeTree).
  void writeNode(NodeImpl* node);
  void writeAttribute(NodeImpl* attr);
  void writeEndTag(const unsigned short* name, int nameUnits, int lastType);
  void putAttribute(const unsigned short* name, int nameUnits, const unsigned short* value);
  // nameLength, remembered per name buffer within one write() (this
  // library's names are shared per document, so a buffer is one name).
  int checkedName(const unsigned short* name);
  bool put(const unsigned short* text, int units);

  // UTF-8 put straight into the buffer of this library's stream writer.
  class Utf8Out;
  // writeNode and its parts, through `direct`.
  void writeNodeDirect(NodeImpl* node);
  void writeAttributeDirect(NodeImpl* attr);
  void writeElementDirect(NodeImpl* element);

  struct NameSlot {
    const unsigned short* name;
    int units;
  };
  static constexpr int NAME_SLOTS = 64;
  bool fastWalk = false;          // this write() reads this library's nodes directly
  bool wideOutput = false;        // the output encoding represents every character
  Utf8Out* direct = nullptr;      // during a fast walk into a UTF-8 stream writer
  NameSlot nameCache[NAME_SLOTS] = {};
};

#pragma GCC visibility pop

#endif
