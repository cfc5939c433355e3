// Writer, a sink of 16-bit text, and EncodingStreamWriter, which encodes the
// text through a CharEncoder into its own buffer and hands full buffers to an
// OutputStream. A writer belongs to one thread at a time.
#ifndef VANTIX_ENCODING_STREAM_WRITER_H
#define VANTIX_ENCODING_STREAM_WRITER_H

#include "vantix/char_encoder.h"
#include "vantix/stream.h"

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

// A sink of 16-bit text.
class Writer {
 public:
  virtual ~Writer();
  virtual void close() = 0;
  virtual void flush() = 0;
  // Writes len units of buf; returns a byte count (see the implementation).
  virtual int write(const unsigned short* buf, int len) = 0;
  // write(string, its length); null writes nothing.
  virtual int write(const unsigned short* string);
  // write(&theChar, 1).
  virtual int write(unsigned short theChar);
};

// Encodes text into a buffer (8192 bytes unless set otherwise) and writes it
// to the stream when full, on flush() and on close(). The stream is not
// owned and is not closed by the destructor.
//
// Errors: an unknown encoding name throws UnsupportedEncodingException* out
// of the constructor; a character the encoding cannot represent throws
// CharEncodingException* out of write(), and nothing of that run after the
// last flush counts as written (the caller may write a replacement and go
// on); a single character larger than the whole buffer throws
// EncodingBufferFullException*.
class EncodingStreamWriter : public Writer {
 public:
  // Owns a new encoder for the name.
  EncodingStreamWriter(OutputStream* stream, const unsigned short* encoding);
  // The same, then setEndian(endian).
  EncodingStreamWriter(OutputStream* stream, const unsigned short* encoding, int endian);
  // Uses the caller's encoder without owning it.
  EncodingStreamWriter(OutputStream* stream, CharEncoder* encoder);
  // Flushes; deletes an owned encoder.
  ~EncodingStreamWriter() override;
  EncodingStreamWriter(const EncodingStreamWriter&) = delete;
  EncodingStreamWriter& operator=(const EncodingStreamWriter&) = delete;

  // flush(), then the stream's close().
  void close() override;
  // Writes waiting bytes to the stream in one write and flushes the stream;
  // does nothing when no bytes wait. When the stream takes fewer bytes than
  // it was given (a full disk), or there is no stream, the writer is marked
  // failed() and sends nothing more: later bytes would land out of place.
  void flush() override;
  // Returns the bytes of the last encoding step (after a flush in the middle
  // of the run, of the part encoded since).
  int write(const unsigned short* buf, int len) override;
  using Writer::write;

  // Flushes and replaces the buffer; sizes below 16 bytes are raised to 16 so
  // that every character fits.
  void setBufferSize(int size);
  int getBufferSize() const;
  // The encoder's name.
  const unsigned short* getEncoding() const;
  // Passed to the encoder.
  void setEndian(int endian);
  // Flushes; true when bytes were waiting.
  bool tryFlush();
  // True once the stream has not taken bytes it was given (sticky).
  bool failed() const { return streamFailed; }

  // For the library's own writers, which put UTF-8 into the buffer
  // themselves when this writer's encoder is the built-in UTF-8 one (no
  // other state than the bytes waiting): the buffer, and how much of it
  // holds bytes waiting for the stream.
  bool writesPlainUtf8() const;
  unsigned char* bytes() { return buffer; }
  int filled() const { return outputIndex; }
  void setFilled(int n) { outputIndex = n; }

  static constexpr int DEFAULT_BUFFER_SIZE = 8192;
  static constexpr int MIN_BUFFER_SIZE = 16;

 protected:
  OutputStream* stream;        // not owned
  CharEncoder* encoder;
  unsigned char weOwnEncoder;  // 1: encoder is deleted with the writer
  unsigned char* buffer;       // owned
  int bufferSize;
  int outputIndex;             // bytes waiting in buffer
  bool streamFailed;           // the stream lost bytes; nothing more is sent
};

#pragma GCC visibility pop

#endif
