// SAXWriter: a SAX document handler that writes the events it receives as
// XML text.
//
// write() runs the parser (when one is set) over the input source with the
// writer as its document handler. The events may also be delivered directly
// by the caller; the text writer is then made at the first event if write()
// has not made it. Parser, input source and output stream stay the caller's;
// the stream is never closed.
//
// The events never fail: each returns null. What cannot be written as XML
// (the refusals listed in dom_writer.h, plus an end tag that does not match
// the open element, unbalanced events at endDocument, a repeated attribute
// name) stops the output: the writer marks itself failed, writes nothing
// further until the next startDocument, and write() returns 0 (failed()
// tells the same when the caller drives the events). A
// CharEncodingException* raised while writing a name, comment, processing
// instruction or unescaped text is kept and thrown out of write() after the
// parse (the catcher deletes it); when the caller drives the events it is
// deleted at the next startDocument or with the writer.
//
// Element nesting is kept on the heap, so depth is not limited. One writer
// per thread.
#ifndef VANTIX_SAX_WRITER_H
#define VANTIX_SAX_WRITER_H

#include <string>
#include <vector>

#include "vantix/encoding_stream_writer.h"
#include "vantix/sax.h"
#include "vantix/stream.h"
#include "vantix/xml_util.h"
#include "vantix/writer_settings.h"
#include "vantix/xml_writer.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class SAXWriter : public WriterSettings, public SAX::DocumentHandler {
 public:
  // Writes to the caller's text writer (not owned).
  SAXWriter(SAX::Parser* parser, SAX::InputSource* inputSource, Writer* writer);
  // Writes to the caller's stream through an owned text writer.
  SAXWriter(SAX::Parser* parser, SAX::InputSource* inputSource, OutputStream* outputStream);
  SAXWriter(const SAXWriter&) = delete;
  SAXWriter& operator=(const SAXWriter&) = delete;

  // --- XmlWriter ---
  void* getXmlWriterImpl() override;
  // Makes the text writer, parses (when parser and input source are set),
  // flushes. 1 written; 0 after a parse error (released), an unknown
  // encoding (deleted), refused content or a failed stream.
  int write() override;
  // The settings: see WriterSettings.

  // --- SAX::DocumentHandler (every event returns null) ---
  void* getDocumentHandlerImpl() override;
  void setDocumentLocator(SAX::Locator* locator) override;  // ignored
  SAX::SAXException* startDocument() override;
  SAX::SAXException* endDocument() override;
  SAX::SAXException* startElement(const unsigned short* name, SAX::AttributeList* atts) override;
  SAX::SAXException* endElement(const unsigned short* name) override;
  SAX::SAXException* characters(const unsigned short* text, int start, int length) override;
  SAX::SAXException* ignorableWhitespace(const unsigned short* text, int start,
                                         int length) override;
  SAX::SAXException* processingInstruction(const unsigned short* target,
                                           const unsigned short* data) override;
  SAX::SAXException* comment(const unsigned short* text) override;
  // Stores the flag; the events never fail, so nothing is ever thrown.
  int enableExceptions(int flag) override;

  // --- SAXWriter ---
  virtual ~SAXWriter();
  virtual void writeDeclaration();
  // DOCTYPE with the root element's name; nothing for a null or empty name.
  virtual void writeDTD(const unsigned short* rootName);
  // Line feed and indentLevel tabs before an element (1), processing
  // instruction (7) or comment (8) not following text, when indenting
  // outside xml:space="preserve".
  virtual void injectWhitespace(int nodeType);
  // Finishes an open start tag: ">" when the element has content, else "/>".
  virtual void closeStartTag();
  virtual void pushState();
  virtual void popState();

  // True once the current document was refused or output was lost.
  bool failed() const { return failedWrite; }

 protected:
  // What an open element saves of its parent, and its own name.
  struct State {
    bool children;                         // the parent had content
    int xmlSpace;                          // the parent's xml:space
    std::basic_string<unsigned short> name;  // this element's tag
  };

  void fail() { failedWrite = true; }
  // The text writer, made from the stream when there is none yet; null when
  // the writer has failed or has nowhere to write.
  Writer* out();
  bool beginMarkup();
  bool put(const unsigned short* text);
  void newLine(int level);
  // Runs a step of an event; encoding exceptions are kept, the write fails.
  template <class Step> void guarded(Step step);
  SAX::SAXException* text(const unsigned short* text, int start, int length);

  SAX::Parser* parser;            // not owned
  SAX::InputSource* inputSource;  // not owned
  int indentLevel;
  bool throwExceptions;
  bool firstElement;              // no element started yet
  int lastNode;                   // -1, or 1, 3, 7, 8: the last thing written
  bool startTagOpen;              // "<name ..." written without its bracket
  bool children;                  // the current element has content
  int xmlSpace;                   // 1 inside xml:space="preserve"
  std::vector<State> stateStack;

  bool failedWrite;               // the current document was refused
  EncodingException* pendingError;  // kept for write() to pass on, owned
  XMLUtil::TextState textState;   // escaping state across characters events
};

#pragma GCC visibility pop

#endif
