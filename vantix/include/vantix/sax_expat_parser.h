// SAXexpatParser: the SAX::Parser that drives expat (built for UTF-16
// XML_Char) and turns its callbacks into document-handler and DTD-handler
// events.
//
// expat keeps its defaults: no external entity or DTD is ever loaded (no
// external entity handler is installed), parameter entities are not parsed,
// and the entity amplification limits stay on.
//
// Nothing thrown by a handler crosses expat's frames: each callback catches,
// stops expat and the parse reports the error once expat has returned. The
// first handler error wins and no further event reaches any handler.
//
// A parser may parse several sources one after the other, but is not
// re-entrant and is used by one thread at a time. The locator handed to
// setDocumentLocator belongs to the parser; it gives the line and column of
// the last event that has a position (element start and end, character
// data, processing instruction, comment). Positions are worked out only
// when the locator is read, for an in-memory document that expat takes in
// one call. Error objects that parse() returns or throws belong to the
// caller (release with destroy()).
#ifndef VANTIX_SAX_EXPAT_PARSER_H
#define VANTIX_SAX_EXPAT_PARSER_H

#include <exception>

#include "vantix/sax.h"
#include "vantix/sax_impl.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

struct XML_ParserStruct;

class SAXexpatParser : public SAX::Parser {
 public:
  SAXexpatParser();
  virtual ~SAXexpatParser();
  SAXexpatParser(const SAXexpatParser&) = delete;
  SAXexpatParser& operator=(const SAXexpatParser&) = delete;

  void* getParserImpl() override;
  // Not supported: always a new error object, which the caller releases.
  SAX::SAXException* setLocale(const unsigned short* locale) override;
  // Ignored: external entities are never resolved.
  void setEntityResolver(SAX::EntityResolver* resolver) override;
  // Stores the handler (not owned) and switches its exceptions on. Null
  // removes it: a parse without a document handler reads nothing.
  void setDTDHandler(SAX::DTDHandler* handler) override;
  void setDocumentHandler(SAX::DocumentHandler* handler) override;
  // Stores the handler (not owned; null allowed).
  void setErrorHandler(SAX::ErrorHandler* handler) override;
  // Parses a character stream (as UTF-16), else a byte stream (in the
  // source's encoding when it names one), else the source's chunks of 8192
  // bytes. Null on success; else a SAX::SAXParseException* for malformed
  // input (with a copy of the locator, passed to the error handler's
  // fatalError first) or the handler's own error object. Thrown instead of
  // returned while exceptions are on: a parse error as
  // SAX::SAXParseException*, a handler's error as SAX::SAXException*.
  // Anything else a handler throws reaches the caller once expat has
  // returned (from chunked reading it becomes the parse error
  // "SAXexpatParser: an error occurred").
  SAX::SAXException* parse(SAX::InputSource* source) override;
  int enableExceptions(int flag) override;

  // Size of the chunks read from a source without an in-memory stream.
  static constexpr int CHUNK_SIZE = 8192;

 protected:
  SAX::DocumentHandler* documentHandler;  // not owned
  SAX::ErrorHandler* errorHandler;        // not owned
  SAX::DTDHandler* dtdHandler;            // not owned
  int throwExceptions;                    // nonzero: throw errors
  unsigned char stop;                     // a handler failed: no more events
  SAX::SAXException* handlerException;    // the handler's error, ours until handed on
  LocatorImpl* locator;                   // owned
  XML_ParserStruct* expat;                // owned
  AttributeListExpat* attList;            // owned, created on the first parse

 private:
  // expat callbacks; self is the parser.
  static void onStartElement(void* self, const unsigned short* name, const unsigned short** atts);
  static void onEndElement(void* self, const unsigned short* name);
  static void onCharacters(void* self, const unsigned short* text, int length);
  static void onProcessingInstruction(void* self, const unsigned short* target,
                                      const unsigned short* data);
  static void onComment(void* self, const unsigned short* text);
  static void onUnparsedEntityDecl(void* self, const unsigned short* name,
                                   const unsigned short* base, const unsigned short* systemId,
                                   const unsigned short* publicId,
                                   const unsigned short* notationName);
  static void onNotationDecl(void* self, const unsigned short* name, const unsigned short* base,
                             const unsigned short* systemId, const unsigned short* publicId);

  bool muted() const { return stop || aborted; }
  void handlerFailed(SAX::SAXException* e);
  void abortParse();
  template <class Event> void deliver(Event event);
  bool prepareExpat();
  bool feed(const char* data, long long length);
  bool feedChunks(SAX::InputSource* source);
  SAX::SAXException* finish(SAX::SAXException* error);
  SAX::SAXParseException* expatError();
  static SAX::SAXParseException* newParseError(const char* message);

  // The document holder turns position tracking off while it builds its own
  // tree: its builder never reads the locator and the errors of that parse
  // are dropped, so finding positions would be wasted.
  friend class XmlDocumentImpl;
  bool trackPositions = true;     // the locator follows the events

  bool aborted;                   // a callback threw something other than an error object
  std::exception_ptr pending;     // what it threw
};

#pragma GCC visibility pop

#endif
