// The small SAX implementation classes that other parts of the system
// construct directly: attribute lists, input sources, locators and the two
// error classes. All texts are 16-bit (unsigned short) except the public and
// system identifiers of an input source.
//
// Ownership is stated on each class. Every object is used by one thread at a
// time.
#ifndef VANTIX_SAX_IMPL_H
#define VANTIX_SAX_IMPL_H

#include <cstdio>

#include "vantix/sax.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

// An attribute list that can own its strings. Rows are (name, type, value);
// the row array ends with one null pointer. A list filled through
// addAttribute owns the array and every string in it; a list given caller
// rows through setAtts owns nothing until the next addAttribute copies them.
class AttributeListImpl : public SAX::AttributeList {
 public:
  AttributeListImpl();
  virtual ~AttributeListImpl();
  AttributeListImpl(const AttributeListImpl&) = delete;
  AttributeListImpl& operator=(const AttributeListImpl&) = delete;

  void* getAttributeListImpl() override;
  int getLength() override;
  const unsigned short* getName(int i) override;
  const unsigned short* getType(int i) override;
  const unsigned short* getValue(int i) override;
  // First row whose name equals name exactly (case-sensitive), else null.
  const unsigned short* getType(const unsigned short* name) override;
  const unsigned short* getValue(const unsigned short* name) override;

  // Appends a row of copies of the three texts (a null text is stored as an
  // empty one). Caller rows taken through setAtts are copied first, so the
  // caller's strings are never touched or freed.
  virtual void addAttribute(const unsigned short* name, const unsigned short* type,
                            const unsigned short* value);
  // addAttribute(name, "CDATA", value).
  virtual void addAttribute(const unsigned short* name, const unsigned short* value);
  // Empties the list. Its storage stays for the next rows (a list refilled
  // per element allocates only while it grows); the texts are wiped.
  virtual void clear();
  // Releases what the list owns, then uses the caller's rows (name, type,
  // value, ..., null) without copying; they must outlive their use here.
  virtual void setAtts(const unsigned short** rows);

 protected:
  int length;                  // number of rows
  const unsigned short** atts; // 3 * length pointers, then a null pointer
  unsigned char weOwn;         // 1: the array and every string are ours

 private:
  const unsigned short* row(int i, int column) const;
  int lookup(const unsigned short* name) const;
  void growTo(int want);
  void reservePool(size_t units);
  const unsigned short* poolCopy(const unsigned short* s, size_t n);

  int capacity;                // rows the owned array has room for
  const unsigned short** rows; // the owned array (atts when weOwn), kept across clear()
  unsigned short* pool;        // the owned texts, each terminated; kept across clear()
  size_t poolUsed;             // units of pool in use
  size_t poolCapacity;
};

// The parser's view of expat's attribute array (name, value, ..., null). It
// copies nothing; it is valid only during the startElement call that
// received it. Every attribute has the type "CDATA".
class AttributeListExpat : public SAX::AttributeList {
 public:
  AttributeListExpat();
  virtual ~AttributeListExpat();

  void* getAttributeListImpl() override;
  int getLength() override;
  const unsigned short* getName(int i) override;
  const unsigned short* getType(int i) override;
  const unsigned short* getValue(int i) override;
  const unsigned short* getType(const unsigned short* name) override;
  const unsigned short* getValue(const unsigned short* name) override;

  // Takes expat's array (null allowed: no attributes).
  void setAtts(const unsigned short** pairs);

 protected:
  int length;                  // number of name/value pairs
  const unsigned short** atts; // expat's array, not owned

 private:
  int lookup(const unsigned short* name) const;
};

// An input source. Identifiers and the encoding name are copied; the byte
// and character streams stay the caller's and must outlive the parse.
class InputSourceImpl : public SAX::InputSource {
 public:
  InputSourceImpl();
  virtual ~InputSourceImpl();
  InputSourceImpl(const InputSourceImpl&) = delete;
  InputSourceImpl& operator=(const InputSourceImpl&) = delete;

  void* getInputSourceImpl() override;
  void setPublicId(const char* publicId) override;
  char* getPublicId() override;
  // Also forgets a file opened for an earlier system identifier.
  void setSystemId(const char* systemId) override;
  char* getSystemId() override;
  void setByteStream(const unsigned char* bytes, int length) override;
  unsigned char* getByteStream(int* length) override;
  void setEncoding(const unsigned short* encoding) override;
  const unsigned short* getEncoding() override;
  void setCharacterStream(const unsigned short* text, int length) override;
  const unsigned short* getCharacterStream(int* length) override;
  // With a system identifier: reads the file of that name (opened at the
  // first call, closed after a short read; once it has ended, further calls
  // give 0). Otherwise delivers the byte stream, or the character stream as
  // bytes in memory order, from the read position on. Returns the bytes
  // delivered, 0 at the end.
  int readByteChunk(int count, unsigned char* buffer) override;

 protected:
  char* systemId;                    // own copy
  char* publicId;                    // own copy
  unsigned short* encoding;          // own copy
  const unsigned short* charStream;  // the caller's
  const unsigned char* byteStream;   // the caller's
  int streamLength;                  // units (character stream) or bytes
  long long streamPointer;           // bytes delivered from the stream
  FILE* inputFile;                   // opened from systemId

 private:
  bool fileDone;                     // the file was read to its end
};

// A position in a document, with copies of its identifiers.
class LocatorImpl : public SAX::Locator {
 public:
  LocatorImpl();
  LocatorImpl(const unsigned short* publicId, const unsigned short* systemId, int line,
              int column);
  LocatorImpl(const LocatorImpl& other);
  LocatorImpl& operator=(const LocatorImpl&) = delete;
  virtual ~LocatorImpl();

  void* getLocatorImpl() override;
  const unsigned short* getPublicId() override;
  const unsigned short* getSystemId() override;
  int getLineNumber() override;
  int getColumnNumber() override;
  // Deletes the locator.
  void destroy() override;

  // Copy the text; null clears.
  void setPublicId(const unsigned short* id);
  void setSystemId(const unsigned short* id);
  void setLineNumber(int line) { lineNumber = line; }
  void setColumnNumber(int column) { columnNumber = column; }

 protected:
  unsigned short* publicId;  // own copy
  unsigned short* systemId;  // own copy
  int lineNumber;
  int columnNumber;
};

// An error with a message (own copy; null when constructed with null).
// destroy() deletes it.
class SAXExceptionImpl : public SAX::SAXException {
 public:
  explicit SAXExceptionImpl(const unsigned short* message);
  SAXExceptionImpl(const SAXExceptionImpl&) = delete;
  SAXExceptionImpl& operator=(const SAXExceptionImpl&) = delete;

  void* getSAXExceptionImpl() override;
  const unsigned short* getMessage() override;
  void destroy() override;
  virtual ~SAXExceptionImpl();

 protected:
  unsigned short* message;  // own copy
};

// An error in the input. It owns the locator it is given (destroyed with the
// exception); setLocator does not release a locator stored earlier.
// Pass it on as SAX::SAXParseException* (its SAX::SAXException base is
// reached through that interface).
class SAXParseExceptionImpl : public SAX::SAXParseException, public SAXExceptionImpl {
 public:
  explicit SAXParseExceptionImpl(const unsigned short* message);
  virtual ~SAXParseExceptionImpl();

  void* getSAXExceptionImpl() override;
  const unsigned short* getMessage() override;
  void destroy() override;
  void* getSAXParseExceptionImpl() override;
  void setLocator(SAX::Locator* locator) override;
  SAX::Locator* getLocator() override;

 protected:
  SAX::Locator* locator;  // owned
};

#pragma GCC visibility pop

#endif
