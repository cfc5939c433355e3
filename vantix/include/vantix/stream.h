// Byte sinks and sources: OutputStream with ByteArrayOutputStream (a
// growable byte buffer) and FileOutputStream, InputStream with
// FileInputStream.
//
// The interfaces have no virtual destructor (their destructors are protected):
// a stream is deleted through its own class, or, for an InputStream, with
// destroy(). File streams report no errors: a failed open leaves no file, and
// every operation on a stream without a file returns 0 (or -1 from read()).
// A stream belongs to one thread at a time.
#ifndef VANTIX_STREAM_H
#define VANTIX_STREAM_H

#include <cstdio>

#pragma GCC visibility push(default)  // supported surface; the rest of libvantix is hidden

// A sink of bytes.
class OutputStream {
 public:
  virtual void* getOutputStreamImpl() = 0;
  virtual void close() = 0;
  virtual void flush() = 0;
  // Returns the number of bytes written.
  virtual int write(const unsigned char* bytes, int length) = 0;
  virtual int write(unsigned char byte) = 0;

 protected:
  ~OutputStream() = default;
};

// Bytes collected in memory. The buffer grows as needed (geometrically, so a
// large document costs few reallocations); a write that would take the data
// past the largest int writes nothing and returns 0. Out of memory is
// std::bad_alloc.
class ByteArrayOutputStream : public OutputStream {
 public:
  // Capacity 4096, increment 2048.
  ByteArrayOutputStream();
  // startSize 0 (or less) means 4096; growIncrement 0 means half the start
  // size; the increment is at least 1.
  ByteArrayOutputStream(int startSize, int growIncrement);
  virtual ~ByteArrayOutputStream();
  ByteArrayOutputStream(const ByteArrayOutputStream&) = delete;
  ByteArrayOutputStream& operator=(const ByteArrayOutputStream&) = delete;

  void* getOutputStreamImpl() override;
  // Discards the data (the write position goes back to the start).
  void close() override;
  // Does nothing.
  void flush() override;
  int write(const unsigned char* bytes, int length) override;
  int write(unsigned char byte) override;

  // Copies all data into buffer (which must hold getDataSize() bytes);
  // returns the count.
  int getBytes(unsigned char* buffer);
  // The internal buffer and its data length (length may be null); valid until
  // the next write, release or destruction.
  unsigned char* getBytes(int* length) const;
  int getDataSize() const;
  // Hands the buffer (free with delete[]) and its data length to the caller
  // and leaves the stream empty, with no buffer. May be null when the stream
  // holds no buffer.
  unsigned char* releaseBytes(int* dataSize);
  // Grows the buffer by one step.
  void growArray();

 protected:
  unsigned char* array;    // owned
  int size;                // capacity in bytes
  int growIncrement;       // smallest growth step
  unsigned char* current;  // next free byte

 private:
  bool reserve(long long needed);
};

// Bytes written to a file. The file is owned: closed by close() and by the
// destructor, also when it was handed in.
class FileOutputStream : public OutputStream {
 public:
  // Opens (creates or truncates) the file with mode "wb+".
  explicit FileOutputStream(const char* filename);
  // Takes an open file.
  explicit FileOutputStream(FILE* file);
  virtual ~FileOutputStream();
  FileOutputStream(const FileOutputStream&) = delete;
  FileOutputStream& operator=(const FileOutputStream&) = delete;

  void* getOutputStreamImpl() override;
  void close() override;
  void flush() override;
  int write(const unsigned char* bytes, int length) override;
  int write(unsigned char byte) override;

  bool isFileOpen() const;

 protected:
  FILE* file;  // owned
};

// A source of bytes.
class InputStream {
 public:
  virtual void* getInputStreamImpl() = 0;
  virtual void close() = 0;
  // The next byte (0 to 255), or -1 at the end.
  virtual int read() = 0;
  // Reads up to len bytes into b + off; returns the count.
  virtual int read(unsigned char* b, int off, int len) = 0;
  // Moves by n bytes; returns the distance actually moved.
  virtual long skip(long n) = 0;
  virtual bool markSupported() = 0;
  // Remembers the position; 1 on success.
  virtual int mark(int readLimit) = 0;
  // Returns to the mark; 1 on success.
  virtual int reset() = 0;
  // Deletes the stream.
  virtual void destroy() = 0;

 protected:
  ~InputStream() = default;
};

// Bytes read from a file. The file is owned: closed by close() and by the
// destructor.
class FileInputStream : public InputStream {
 public:
  // Opens the file with mode "rb".
  explicit FileInputStream(const char* filename);
  // Takes an open file.
  explicit FileInputStream(FILE* file);
  virtual ~FileInputStream();
  FileInputStream(const FileInputStream&) = delete;
  FileInputStream& operator=(const FileInputStream&) = delete;

  void* getInputStreamImpl() override;
  void close() override;
  int read() override;
  int read(unsigned char* b, int off, int len) override;
  // Stays inside the file: the position never goes before its start or past
  // its end.
  long skip(long n) override;
  bool markSupported() override;
  int mark(int readLimit) override;
  int reset() override;
  void destroy() override;

  bool isFileOpen() const;

 protected:
  FILE* file;    // owned
  long markPos;  // -1 when no mark is set
};

#pragma GCC visibility pop

#endif
