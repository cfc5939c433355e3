// The plain-function interface of libvantix: a factory and a destroy function
// for each kind of object that crosses a library boundary, and the Base64 and
// UTF conversions. Every name is exported unmangled (extern "C"), so hosts and
// driver libraries can create and release the library's objects without
// depending on one compiler's constructors and destructors. A host includes
// this one header.
//
// Ownership: every _new function returns a new object owned by the caller,
// released by the matching destroy function, which releases everything the
// object owns. Destroy functions ignore null, and check the object's real
// type: an object this library did not make (or one of another kind) is left
// alone, never deleted as the wrong type. A conversion's result is released
// only through that conversion's own free function, which cannot check it.
//
// Failures: nothing is thrown across these functions. A factory function
// returns null when memory runs out (or whatever else keeps it from building
// its object); FileOutputStream_newFromName also when the file cannot be
// opened.
//
// Thread safety: the functions keep no state of their own; each object is
// used by one thread at a time.
#ifndef VANTIX_VANTIX_FACTORY_H
#define VANTIX_VANTIX_FACTORY_H

#include <cstdio>

#include "vantix/base64_codec.h"
#include "vantix/dom.h"
#include "vantix/driver_filter.h"
#include "vantix/sax.h"
#include "vantix/stream.h"
#include "vantix/trace.h"
#include "vantix/utf_converter.h"
#include "vantix/xml_document.h"
#include "vantix/xml_writer.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

extern "C" {

// --- DOM documents ---

// A new empty document (a DocumentImpl); null when out of memory.
DOM::Document* Document_new();
// Calls the document's destroy(), which releases its tree. Null, and a
// document that is not a DocumentImpl, are ignored.
void Document_destroyInstance(DOM::Document* document);

// --- SAX parser and input source ---

// A new expat-based parser (SAXexpatParser); null when out of memory.
SAX::Parser* Parser_new();
// Deletes a parser made by Parser_new. Null, and a parser of another kind
// (which this function cannot know how to release), are ignored.
void Parser_destroy(SAX::Parser* parser);

// A new empty input source (InputSourceImpl); null when out of memory.
SAX::InputSource* InputSource_new();
// Deletes an input source made by InputSource_new. Null, and a source of
// another kind, are ignored.
void InputSource_destroy(SAX::InputSource* inputSource);

// --- document holders (xml_document.h) ---

XmlDocument* XmlDocument_newFromBytes(const unsigned char* bytes, int length,
                                      const unsigned short* encoding, int endian);
XmlDocument* XmlDocument_newFromDOM(DOM::Document* document);
XmlDocument* XmlDocument_newFromSAX(SAX::Parser* parser, SAX::InputSource* inputSource);
void XmlDocument_destroy(XmlDocument* xmlDocument);

// --- streams ---

// A file output stream over the file, opened with mode "wb+" (created or
// truncated). Null, with no file left behind, when filename is null or the
// file cannot be opened.
OutputStream* FileOutputStream_newFromName(const char* filename);
// A file output stream over an open file, which the stream closes when it is
// closed or destroyed. Null for a null file; also when out of memory, in
// which case the file stays the caller's and open.
OutputStream* FileOutputStream_newFromFILE(FILE* file);
// Closes the file and deletes the stream. Also releases a stream made by
// ByteArrayOutputStream_new; null is ignored.
void FileOutputStream_destroy(OutputStream* outputStream);

// A file input stream over the file, opened with mode "rb". The stream is
// returned even when the file cannot be opened (or filename is null): its
// reads then give nothing (read() is -1). Null only when out of memory.
InputStream* FileInputStream_newFromName(const char* filename);
// A file input stream over an open file, which the stream closes. A null
// file gives a stream that reads nothing. Null when out of memory, in which
// case the file stays the caller's and open.
InputStream* FileInputStream_newFromFILE(FILE* file);
// Closes the file and deletes the stream (through its destroy()); null and a
// stream that is not a FileInputStream are ignored.
void FileInputStream_destroy(InputStream* inputStream);

// A byte buffer stream. initialSize 0 means 4096; growIncrement 0 means half
// the initial size. Null when out of memory.
OutputStream* ByteArrayOutputStream_new(int initialSize, int growIncrement);
// Number of bytes written so far; 0 for null or a stream that is not a byte
// buffer stream.
int ByteArrayOutputStream_getDataSize(OutputStream* outputStream);
// Copies all written bytes into buffer, which must hold
// ByteArrayOutputStream_getDataSize bytes, and returns their number. 0, with
// nothing copied, for a null stream or buffer or a stream that is not a byte
// buffer stream.
int ByteArrayOutputStream_getBytes(OutputStream* outputStream, unsigned char* buffer);
// Deletes the stream and its buffer. Also releases a stream made by
// FileOutputStream_newFrom*; null is ignored.
void ByteArrayOutputStream_destroy(OutputStream* outputStream);

// --- SAX error objects (released with their destroy()) ---

// A SAXExceptionImpl with a copy of the message (null allowed); null when
// out of memory.
SAX::SAXException* SAXException_new(const unsigned short* message);
// A SAXParseExceptionImpl with a copy of the message and no locator; null
// when out of memory.
SAX::SAXParseException* SAXParseException_new(const unsigned short* message);

// --- driver filter (driver_filter.h) ---

DriverFilter* DriverFilter_new(DOM::Element* driverFilterElement);
void DriverFilter_destroy(DriverFilter* filter);

// --- trace objects (trace.h) ---

Trace* Trace_new(const char* identifier);
void Trace_destroy(Trace* trace);

// --- writers ---

// A DOMWriter over the node (not owned) writing to the stream (not owned,
// never closed); null when out of memory. Its write() gives 0 when there is
// no stream.
XmlWriter* DOMWriter_newToOutputStream(DOM::Node* node, OutputStream* outputStream);
// Deletes a writer made by DOMWriter_newToOutputStream through its virtual
// destructor (a SAXWriter of the library is released as well). The
// destructor flushes into the stream, so release the writer before its
// stream. Null is ignored.
void DOMWriter_destroy(XmlWriter* writer);

// --- conversions (base64_codec.h, utf_converter.h) ---

unicode* Base64Codec_encode(const unsigned char* data, int off, int len);
void Base64Codec_encodeFree(unicode* encodedData);
unsigned char* Base64Codec_decode(const unicode* encodedData, int* decodedLength);
void Base64Codec_decodeFree(unsigned char* decodedData);
char* UTFConverter_16to8(const unicode* utf16);
unicode* UTFConverter_8to16(const char* utf8);
void UTFConverter_free(void* encodedData);

}  // extern "C"

#pragma GCC visibility pop

#endif
