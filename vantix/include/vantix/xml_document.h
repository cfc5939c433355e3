// XmlDocument: the holder that carries a document in whichever form its
// producer had (serialised bytes, a DOM tree, or a SAX parser with its input
// source) and converts it on demand. XmlDocumentImpl is the library's holder;
// the engine module derives its Java-backed document from it.
//
// Forms and ownership:
// - A form handed in (constructor, setter, XmlDocument_newFrom*) stays the
//   caller's: it is never copied, freed, destroyed or deleted. The caller
//   keeps it alive while the holder may use it, and may free it once the
//   holder has switched away from it (a conversion, a setter) or is gone.
// - Forms the holder makes itself (bytes from a conversion, a DOM tree it
//   parsed, a parser and input source it created) are its own and released
//   when it switches away from them or is destroyed.
// - Steady state is one form: producing bytes drops the DOM and SAX forms;
//   producing the DOM drops the SAX form and the bytes. A SAX form created
//   for a DOM or bytes lives alongside that form.
// - Results (bytes, tree, parser, source, writer) belong to the holder and
//   stay valid until it changes form, a setter runs or it is destroyed; a
//   writer also until releaseXmlWriter() or the next getXmlWriter().
// - A DOM tree the holder builds has its exceptions switched on: DOM errors
//   on it are thrown as DOM::DOMException* (the catcher destroys them).
// - Parsers handed in must accept null handlers: after each parse the holder
//   runs, it detaches the handlers it installed (setDocumentHandler(nullptr),
//   setDTDHandler(nullptr)), so that no parser keeps a pointer to a handler
//   the holder has deleted.
//
// Encoding names compare case-insensitively; a null name means none (the
// writers then use "UTF-8"). The endian flag (nonzero: big-endian) matters
// only for "UTF-16".
//
// Used by one thread at a time; nothing locks.
#ifndef VANTIX_XML_DOCUMENT_H
#define VANTIX_XML_DOCUMENT_H

#include "vantix/dom.h"
#include "vantix/sax.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class InputSourceImpl;
class OutputStream;
class XmlWriter;

// The holder's interface. No virtual destructor: holders are released with
// XmlDocument_destroy (or deleted as XmlDocumentImpl).
class XmlDocument {
 public:
  // The implementing object (an XmlDocumentImpl).
  virtual void* getXmlDocumentImpl() = 0;
  // The document as bytes in the encoding (and, for "UTF-16", the byte
  // order) asked for; *length receives their count. Held bytes that match
  // are returned as they are; otherwise a DOM or SAX form is written out and
  // the bytes become the holder's only form. Null with *length 0 when there
  // is nothing to write from (only bytes in another encoding, or nothing) or
  // when writing fails (unknown encoding, unparsable SAX form, a character
  // that cannot be encoded in a name): the held forms are then unchanged.
  virtual unsigned char* getDocumentBytes(const unsigned short* encoding, int endian,
                                          int* length) = 0;
  // The DOM form, parsed from the SAX form or the bytes when there is none
  // (which are then dropped, with a SAX writer handed out over them). Null
  // when nothing is held or the parse fails, whatever the parser returned or
  // threw; the held forms are then unchanged.
  virtual DOM::Document* getDocument() = 0;
  // The SAX form's parser: the held one, a DOMtoSAX over the DOM form, or a
  // SAXexpatParser for the bytes; null when nothing is held.
  virtual SAX::Parser* getDocumentSAX() = 0;
  // The SAX form's input source: the held one, an empty source for a DOM
  // form, or a source over the held bytes (tagged with their encoding);
  // made once and kept. Null when nothing is held.
  virtual SAX::InputSource* getDocumentInputSource() = 0;
  // Writes the document to the stream (the caller's) in the encoding and
  // byte order given. 1 written; 0 failed (unknown encoding, parse error,
  // unencodable name, nothing held). Ends a writer handed out earlier.
  virtual int writeDocument(OutputStream* stream, const unsigned short* encoding, int endian) = 0;
  // A writer of the document over the stream (a DOMWriter for a DOM form,
  // else a SAXWriter over the SAX form), owned by the holder; ends one
  // handed out earlier.
  virtual XmlWriter* getXmlWriter(OutputStream* stream) = 0;
  // Deletes the writer handed out, if any.
  virtual void releaseXmlWriter() = 0;

 protected:
  ~XmlDocument() = default;
};

class XmlDocumentImpl : public XmlDocument {
 public:
  XmlDocumentImpl();
  explicit XmlDocumentImpl(DOM::Document* document);
  XmlDocumentImpl(const unsigned char* bytes, int length, const unsigned short* encoding,
                  int endian);
  XmlDocumentImpl(SAX::Parser* parser, SAX::InputSource* inputSource);
  XmlDocumentImpl(const XmlDocumentImpl&) = delete;
  XmlDocumentImpl& operator=(const XmlDocumentImpl&) = delete;

  void* getXmlDocumentImpl() override;
  unsigned char* getDocumentBytes(const unsigned short* encoding, int endian,
                                  int* length) override;
  DOM::Document* getDocument() override;
  SAX::Parser* getDocumentSAX() override;
  SAX::InputSource* getDocumentInputSource() override;
  int writeDocument(OutputStream* stream, const unsigned short* encoding, int endian) override;
  XmlWriter* getXmlWriter(OutputStream* stream) override;
  void releaseXmlWriter() override;

  // Each setter releases everything the holder has, then holds the caller's
  // form (not owned). Handing back (part of) a form that the holder made
  // itself changes nothing: releasing it first would free what is handed in.
  // Bytes: null bytes hold nothing; a negative length counts as 0; the
  // encoding name is copied. A null parser holds nothing.
  virtual void setDocumentBytes(const unsigned char* bytes, int length,
                                const unsigned short* encoding, int endian);
  virtual void setDocumentSAX(SAX::Parser* parser, SAX::InputSource* inputSource);
  virtual void setDocument(DOM::Document* document);
  virtual ~XmlDocumentImpl();

 protected:
  const unsigned char* bytes;    // serialised form, or null
  int bytesLength;               // its length in bytes
  unsigned short* encoding;      // own copy: encoding name of bytes, or null
  int endian;                    // byte order of bytes; 1 (big) when none are held
  DOM::Document* document;       // DOM form, or null
  SAX::Parser* parser;           // SAX form: the parser ...
  SAX::InputSource* inputSource; // ... and what it parses (may be null)
  bool weOwnBytes;               // bytes were allocated here (delete[])
  bool weOwnDocument;            // document is destroyed here
  bool weOwnParser;              // parser and inputSource are deleted here
  bool isExpatParser;            // an owned parser is a SAXexpatParser, else a DOMtoSAX
  XmlWriter* xmlWriter;          // writer handed out, owned
  bool isDOMWriter;              // it is a DOMWriter, else a SAXWriter

 private:
  void releaseAll();
  void releaseWriter();
  void releaseSAX();
  void releaseDOM();
  void releaseBytes();

  // Given to a SAX writer for a held parser that came without an input
  // source (a parser that reads from elsewhere); owned.
  InputSourceImpl* placeholderSource;
};

// The factory functions, exported under these names. Each returns a new
// holder over the caller's form, which the holder never frees; release the
// holder with XmlDocument_destroy.
extern "C" {
XmlDocument* XmlDocument_newFromBytes(const unsigned char* bytes, int length,
                                      const unsigned short* encoding, int endian);
XmlDocument* XmlDocument_newFromDOM(DOM::Document* document);
XmlDocument* XmlDocument_newFromSAX(SAX::Parser* parser, SAX::InputSource* inputSource);
// Deletes a holder (an XmlDocumentImpl or a class derived from it) through
// its virtual destructor; null and a holder of another kind are ignored.
void XmlDocument_destroy(XmlDocument* xmlDocument);
}

#pragma GCC visibility pop

#endif
