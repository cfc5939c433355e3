// Character encoders: turn 16-bit text (UTF-16 units) into the bytes of a
// named encoding, and the registry that finds an encoder by name.
//
// The library registers "US-ASCII", "ASCII", "ISO-8859-1", "UTF-16" and
// "UTF-8" when it is loaded; names are looked up case-insensitively, the
// first registration of a name wins. The registry is only read once loading
// is done; hosts do not register or unregister while other threads look
// encoders up. An encoder is state for one output and belongs to one thread.
//
// Encoding errors are thrown as pointers to new exception objects that the
// catcher deletes (all derive from EncodingException, whose destructor is
// virtual).
//
// Surrogates: a high surrogate followed by a low surrogate is one character;
// any other surrogate unit is a character that no encoding here can
// represent (CharEncodingException with the unit as its value).
#ifndef VANTIX_CHAR_ENCODER_H
#define VANTIX_CHAR_ENCODER_H

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

// Common base of the encoding exceptions.
class EncodingException {
 public:
  virtual ~EncodingException();
};

// A character that the encoding cannot represent.
class CharEncodingException : public EncodingException {
 public:
  CharEncodingException(unsigned int value, int offset) : value(value), offset(offset) {}
  // The code point (or the lone surrogate unit).
  unsigned int getValue() const { return value; }
  // Index in the source of the character's last unit; 0 from encodeChar.
  int getOffset() const { return offset; }

  unsigned int value;
  int offset;
};

// The destination ran out of room.
class EncodingBufferFullException : public EncodingException {
 public:
  EncodingBufferFullException(int outputIndex, int inputIndex)
      : outputIndex(outputIndex), inputIndex(inputIndex) {}
  // Position in the destination at which writing stopped.
  int getOutputIndex() const { return outputIndex; }
  // Index in the source of the first unit not written; 0 from encodeChar.
  int getInputIndex() const { return inputIndex; }

  int outputIndex;
  int inputIndex;
};

// No encoder is registered under the name.
class UnsupportedEncodingException : public EncodingException {};

class CharEncoder;

// One row of the registry: a factory and the name it is registered under.
struct EncoderEntry {
  EncoderEntry(CharEncoder* (*createFunc)(), const unsigned short* encoding);
  ~EncoderEntry();
  EncoderEntry(EncoderEntry&& other) noexcept;
  EncoderEntry& operator=(EncoderEntry&& other) noexcept;
  EncoderEntry(const EncoderEntry&) = delete;
  EncoderEntry& operator=(const EncoderEntry&) = delete;

  CharEncoder* (*createFunc)();  // makes a new encoder
  unsigned short* encoding;      // own copy of the name
};

// Base of the encoders.
class CharEncoder {
 public:
  CharEncoder() : endian(defaultEndian()) {}
  // Starts a new output (the UTF-16 encoder writes its byte-order mark again).
  virtual void reset();
  // Nonzero: big-endian. Only the UTF-16 encoder uses it.
  virtual void setEndian(int e);
  // Encodes chars[off .. off+len) into buffer from outputIndex on, never at
  // or past outputLength; returns the bytes written. Throws
  // CharEncodingException* (offset = index in chars of the character's last
  // unit) or EncodingBufferFullException* (output position reached, index in
  // chars of the first unit not written).
  virtual int encodeChars(const unsigned short* chars, int off, int len, unsigned char* buffer,
                          int outputIndex, int outputLength);
  // Encodes one code point at buffer[off], never at or past len; returns
  // the bytes written.
  virtual int encodeChar(unsigned int c, unsigned char* buffer, int off, int len) = 0;
  // The registered name of the encoding (static text).
  virtual const unsigned short* getEncoding() const = 0;
  virtual ~CharEncoder();

  // Adds a row with a copy of the name.
  static void registerEncoder(CharEncoder* (*createFunc)(), const unsigned short* encoding);
  // A new encoder for the name (the caller deletes it); throws
  // UnsupportedEncodingException* when no row matches.
  static CharEncoder* getEncoder(const unsigned short* encoding);
  // Drops every row; getEncoder then finds nothing until a new registration.
  static void UnRegisterAllEncoders();
  // 1: big-endian.
  static int defaultEndian();

  static int regCount;  // number of rows

  bool isBigEndian() const { return endian != 0; }

 protected:
  int endian;  // nonzero: big-endian
};

// "US-ASCII" (us set) or "ASCII": one byte per character below 128.
class ASCIIEncoder : public CharEncoder {
 public:
  explicit ASCIIEncoder(bool us = false) : us(us ? 1 : 0) {}
  int encodeChars(const unsigned short* chars, int off, int len, unsigned char* buffer,
                  int outputIndex, int outputLength) override;
  // Accepts code points up to 126 only.
  int encodeChar(unsigned int c, unsigned char* buffer, int off, int len) override;
  const unsigned short* getEncoding() const override;

 protected:
  unsigned char us;
};

// "ISO-8859-1": one byte per character below 256.
class ISO88591Encoder : public CharEncoder {
 public:
  int encodeChars(const unsigned short* chars, int off, int len, unsigned char* buffer,
                  int outputIndex, int outputLength) override;
  int encodeChar(unsigned int c, unsigned char* buffer, int off, int len) override;
  const unsigned short* getEncoding() const override;
};

// "UTF-16": a byte-order mark (FE FF big-endian, FF FE little-endian) before
// the first character, then two bytes per unit; big-endian by default.
class UTF16Encoder : public CharEncoder {
 public:
  UTF16Encoder();
  void reset() override;
  void setEndian(int e) override;
  int encodeChar(unsigned int c, unsigned char* buffer, int off, int len) override;
  const unsigned short* getEncoding() const override;

 protected:
  unsigned char first;  // 1 while the byte-order mark is still to be written
  int deltaHi;          // offset of the high byte of a unit (0 or 1)
  int deltaLo;          // offset of the low byte
};

// "UTF-8", without a byte-order mark.
class UTF8Encoder : public CharEncoder {
 public:
  int encodeChars(const unsigned short* chars, int off, int len, unsigned char* buffer,
                  int outputIndex, int outputLength) override;
  int encodeChar(unsigned int c, unsigned char* buffer, int off, int len) override;
  const unsigned short* getEncoding() const override;
};

#pragma GCC visibility pop

#endif
