// WriterSettings: the settings and the text writer that DOMWriter and
// SAXWriter keep alike, with the XmlWriter accessors over them (flag setters
// store a boolean, text setters an own copy or null).
//
// The text writer is the caller's (not owned), or one the writer makes over
// the caller's stream in the configured encoding ("UTF-8" when none is set)
// and owns. setEncoding() drops (flushes) an owned text writer so that the
// next write makes one in the new encoding; setEndian() is passed at once to
// an owned text writer.
#ifndef VANTIX_WRITER_SETTINGS_H
#define VANTIX_WRITER_SETTINGS_H

#include "vantix/encoding_stream_writer.h"
#include "vantix/stream.h"
#include "vantix/xml_writer.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

class WriterSettings : public XmlWriter {
 public:
  WriterSettings(const WriterSettings&) = delete;
  WriterSettings& operator=(const WriterSettings&) = delete;

  int getWriteDeclaration() override;
  void setWriteDeclaration(int flag) override;
  // The owned text writer's encoding name when there is one, else the
  // stored setting (may be null).
  const unsigned short* getEncoding() override;
  void setEncoding(const unsigned short* encoding) override;
  int getEndian() override;
  void setEndian(int endian) override;
  int getIndent() override;
  void setIndent(int flag) override;
  int getStandalone() override;
  void setStandalone(int flag) override;
  const unsigned short* getDoctypePublic() override;
  void setDoctypePublic(const unsigned short* id) override;
  const unsigned short* getDoctypeSystem() override;
  void setDoctypeSystem(const unsigned short* id) override;
  int getDisableTextEscaping() override;
  void setDisableTextEscaping(int flag) override;

 protected:
  // Writes to the caller's text writer (not owned; null: through an owned
  // one over outputStream, set by the derived writer).
  explicit WriterSettings(Writer* writer);
  // Flushes and deletes an owned text writer; frees the stored texts.
  virtual ~WriterSettings();

  // Makes the owned text writer when there is no writer yet. False when
  // there is nowhere to write or the encoding is unknown (the exception is
  // deleted).
  bool ensureWriter();

  Writer* writer;                 // owned when weOwnWriter
  OutputStream* outputStream;     // not owned
  bool weOwnWriter;
  bool declaration;               // write the XML declaration
  unsigned short* encoding;       // own copy or null
  bool indent;
  bool standalone;
  unsigned short* doctypePublic;  // own copy or null
  unsigned short* doctypeSystem;  // own copy or null
  bool disableTextEscaping;
  int endian;                     // nonzero: big-endian
};

#pragma GCC visibility pop

#endif
