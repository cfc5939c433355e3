// SAX 1 interfaces over 16-bit text (NUL-terminated UTF-16 units); the only
// 8-bit texts are the public and system identifiers of an input source.
//
// Every interface is an abstract class whose first operation returns the
// implementing object as void*. None has a virtual destructor: an object is
// released through its destroy() where the interface has one, otherwise by
// its creator through the implementation's destructor. The destructors are
// protected so that deleting through an interface pointer does not compile.
//
// Error objects (SAX::SAXException*) returned by a parser or a handler belong
// to whoever receives them last and are released with destroy(). A handler
// whose exceptions were switched on may throw its SAX::SAXException* instead
// of returning it. To tell a parse error from a plain one, use
// dynamic_cast<SAX::SAXParseException*>.
//
// Objects are used by one thread at a time; nothing here locks.
#ifndef VANTIX_SAX_H
#define VANTIX_SAX_H

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

namespace SAX {

class Parser;
class DocumentHandler;
class DTDHandler;
class ErrorHandler;
class EntityResolver;
class InputSource;
class Locator;
class AttributeList;
class SAXException;
class SAXParseException;

// A source of SAX events.
class Parser {
 public:
  virtual void* getParserImpl() = 0;
  // Selects the language of error messages; the result is an error object
  // (or null) that the caller releases.
  virtual SAXException* setLocale(const unsigned short* locale) = 0;
  virtual void setEntityResolver(EntityResolver* resolver) = 0;
  virtual void setDTDHandler(DTDHandler* handler) = 0;
  virtual void setDocumentHandler(DocumentHandler* handler) = 0;
  virtual void setErrorHandler(ErrorHandler* handler) = 0;
  // Parses the source, delivering its events. Null on success, else an error
  // object the caller releases (thrown instead when exceptions are on).
  virtual SAXException* parse(InputSource* source) = 0;
  // Nonzero: errors are thrown as SAX::SAXException* instead of returned.
  virtual int enableExceptions(int flag) = 0;

 protected:
  ~Parser() = default;
};

// Receives the content events of a document. Every event from startDocument
// to comment returns null to go on, or an error object that stops the parse.
class DocumentHandler {
 public:
  virtual void* getDocumentHandlerImpl() = 0;
  // The locator stays owned by the parser and is valid during the parse.
  virtual void setDocumentLocator(Locator* locator) = 0;
  virtual SAXException* startDocument() = 0;
  virtual SAXException* endDocument() = 0;
  // atts is valid only during the call.
  virtual SAXException* startElement(const unsigned short* name, AttributeList* atts) = 0;
  virtual SAXException* endElement(const unsigned short* name) = 0;
  // text[start .. start+length) are the characters; text is not terminated.
  virtual SAXException* characters(const unsigned short* text, int start, int length) = 0;
  virtual SAXException* ignorableWhitespace(const unsigned short* text, int start, int length) = 0;
  virtual SAXException* processingInstruction(const unsigned short* target,
                                              const unsigned short* data) = 0;
  virtual SAXException* comment(const unsigned short* text) = 0;
  // Nonzero: the handler may throw its error objects instead of returning them.
  virtual int enableExceptions(int flag) = 0;

 protected:
  ~DocumentHandler() = default;
};

// Receives the notation and unparsed entity declarations of the DTD.
// Identifiers that the document leaves out are null.
class DTDHandler {
 public:
  virtual void* getDTDHandlerImpl() = 0;
  virtual SAXException* notationDecl(const unsigned short* name, const unsigned short* publicId,
                                     const unsigned short* systemId) = 0;
  virtual SAXException* unparsedEntityDecl(const unsigned short* name,
                                           const unsigned short* publicId,
                                           const unsigned short* systemId,
                                           const unsigned short* notationName) = 0;
  virtual int enableExceptions(int flag) = 0;

 protected:
  ~DTDHandler() = default;
};

// Told of problems in the input; the exception stays owned by the parser's
// caller chain (the handler must not release it).
class ErrorHandler {
 public:
  virtual void* getErrorHandlerImpl() = 0;
  virtual void warning(SAXParseException* exception) = 0;
  virtual void error(SAXParseException* exception) = 0;
  virtual void fatalError(SAXParseException* exception) = 0;

 protected:
  ~ErrorHandler() = default;
};

// Maps external identifiers to input sources.
class EntityResolver {
 public:
  virtual void* getEntityResolverImpl() = 0;
  virtual InputSource* resolveEntity(const unsigned short* publicId,
                                     const unsigned short* systemId) = 0;

 protected:
  ~EntityResolver() = default;
};

// Where a document comes from: a character stream, a byte stream, or the
// file named by the system identifier, read in chunks.
class InputSource {
 public:
  virtual void* getInputSourceImpl() = 0;
  virtual void setPublicId(const char* publicId) = 0;
  virtual char* getPublicId() = 0;
  virtual void setSystemId(const char* systemId) = 0;
  virtual char* getSystemId() = 0;
  // The bytes stay the caller's and must outlive the parse.
  virtual void setByteStream(const unsigned char* bytes, int length) = 0;
  virtual unsigned char* getByteStream(int* length) = 0;
  virtual void setEncoding(const unsigned short* encoding) = 0;
  virtual const unsigned short* getEncoding() = 0;
  // length in units; the text stays the caller's.
  virtual void setCharacterStream(const unsigned short* text, int length) = 0;
  virtual const unsigned short* getCharacterStream(int* length) = 0;
  // Delivers up to count bytes of the document into buffer; returns how many.
  virtual int readByteChunk(int count, unsigned char* buffer) = 0;

 protected:
  ~InputSource() = default;
};

// Position of the current event in the document. Line numbers start at 1,
// column numbers at 0.
class Locator {
 public:
  virtual void* getLocatorImpl() = 0;
  virtual const unsigned short* getPublicId() = 0;
  virtual const unsigned short* getSystemId() = 0;
  virtual int getLineNumber() = 0;
  virtual int getColumnNumber() = 0;
  virtual void destroy() = 0;

 protected:
  ~Locator() = default;
};

// The attributes of one start tag. Indexes outside 0 .. getLength()-1 and
// names not present give null.
class AttributeList {
 public:
  virtual void* getAttributeListImpl() = 0;
  virtual int getLength() = 0;
  virtual const unsigned short* getName(int i) = 0;
  virtual const unsigned short* getType(int i) = 0;
  virtual const unsigned short* getValue(int i) = 0;
  virtual const unsigned short* getType(const unsigned short* name) = 0;
  virtual const unsigned short* getValue(const unsigned short* name) = 0;

 protected:
  ~AttributeList() = default;
};

// An error with a message.
class SAXException {
 public:
  virtual void* getSAXExceptionImpl() = 0;
  virtual const unsigned short* getMessage() = 0;
  virtual void destroy() = 0;

 protected:
  ~SAXException() = default;
};

// An error in the input, with the position where it was found.
class SAXParseException : public SAXException {
 public:
  virtual void* getSAXParseExceptionImpl() = 0;
  // Takes ownership of the locator.
  virtual void setLocator(Locator* locator) = 0;
  virtual Locator* getLocator() = 0;

 protected:
  ~SAXParseException() = default;
};

}  // namespace SAX

#pragma GCC visibility pop

#endif
