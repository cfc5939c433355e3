// XmlWriter: the settings and the write operation shared by the DOM writer
// (DOMWriter, dom_writer.h) and the SAX writer (SAXWriter, sax_writer.h).
//
// The interface has no virtual destructor (it is protected): delete a writer
// through its own class. getXmlWriterImpl() gives that object: a DOMWriter*
// or a SAXWriter* as void*.
//
// Flag setters store the value as a boolean (getters give 1 or 0); text
// setters store an own copy, or null. A writer belongs to one thread.
#ifndef VANTIX_XML_WRITER_H
#define VANTIX_XML_WRITER_H

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class XmlWriter {
 public:
  // The implementing object (DOMWriter* or SAXWriter*).
  virtual void* getXmlWriterImpl() = 0;
  // Writes the document: 1 when written, 0 when it failed (unknown encoding,
  // content refused as not writable as XML, a parse error, the stream not
  // taking the bytes). See the implementing class for what passes out as an
  // exception.
  virtual int write() = 0;
  // The XML declaration (on by default).
  virtual int getWriteDeclaration() = 0;
  virtual void setWriteDeclaration(int flag) = 0;
  // Encoding name ("UTF-8" when none is set); see the implementing class.
  virtual const unsigned short* getEncoding() = 0;
  virtual void setEncoding(const unsigned short* encoding) = 0;
  // Byte order for UTF-16: nonzero big-endian (the default).
  virtual int getEndian() = 0;
  virtual void setEndian(int endian) = 0;
  // Line feeds and tabs between elements (off by default).
  virtual int getIndent() = 0;
  virtual void setIndent(int flag) = 0;
  // standalone="yes" in the declaration (off by default).
  virtual int getStandalone() = 0;
  virtual void setStandalone(int flag) = 0;
  // DOCTYPE identifiers; a DOCTYPE is written only when a system id is set.
  virtual const unsigned short* getDoctypePublic() = 0;
  virtual void setDoctypePublic(const unsigned short* id) = 0;
  virtual const unsigned short* getDoctypeSystem() = 0;
  virtual void setDoctypeSystem(const unsigned short* id) = 0;
  // Text content written as it is, without escaping (off by default).
  virtual int getDisableTextEscaping() = 0;
  virtual void setDisableTextEscaping(int flag) = 0;

 protected:
  ~XmlWriter() = default;
};

#pragma GCC visibility pop

#endif
