// Writer and EncodingStreamWriter.
#include "vantix/encoding_stream_writer.h"

#include <memory>

#include "platform/plat_ucsfunc.h"

Writer::~Writer() = default;

int Writer::write(const unsigned short* string) {
  if (string == nullptr) return 0;
  return write(string, static_cast<int>(DSunilen(string)));
}

int Writer::write(unsigned short theChar) { return write(&theChar, 1); }

EncodingStreamWriter::EncodingStreamWriter(OutputStream* s, const unsigned short* encoding)
    : stream(s), encoder(nullptr), weOwnEncoder(1), buffer(nullptr),
      bufferSize(DEFAULT_BUFFER_SIZE), outputIndex(0), streamFailed(false) {
  std::unique_ptr<CharEncoder> e(CharEncoder::getEncoder(encoding));
  buffer = new unsigned char[bufferSize];
  encoder = e.release();
}

EncodingStreamWriter::EncodingStreamWriter(OutputStream* s, const unsigned short* encoding,
                                           int endian)
    : EncodingStreamWriter(s, encoding) {
  encoder->setEndian(endian);
}

EncodingStreamWriter::EncodingStreamWriter(OutputStream* s, CharEncoder* e)
    : stream(s), encoder(e), weOwnEncoder(0), buffer(new unsigned char[DEFAULT_BUFFER_SIZE]),
      bufferSize(DEFAULT_BUFFER_SIZE), outputIndex(0), streamFailed(false) {}

EncodingStreamWriter::~EncodingStreamWriter() {
  try {
    flush();
  } catch (...) {
    // A destructor cannot report; the stream failed to take the bytes.
  }
  if (weOwnEncoder) delete encoder;
  delete[] buffer;
}

void EncodingStreamWriter::close() {
  flush();
  if (stream != nullptr) stream->close();
}

void EncodingStreamWriter::flush() {
  if (outputIndex < 1) return;
  int n = outputIndex;
  outputIndex = 0;
  if (streamFailed) return;
  if (stream == nullptr) {
    streamFailed = true;
    return;
  }
  if (stream->write(buffer, n) != n) streamFailed = true;
  stream->flush();
}

bool EncodingStreamWriter::tryFlush() {
  if (outputIndex < 1) return false;
  flush();
  return true;
}

int EncodingStreamWriter::write(const unsigned short* buf, int len) {
  if (buf == nullptr || len <= 0 || encoder == nullptr) return 0;
  if (bufferSize - outputIndex <= 15) flush();
  int from = 0;
  for (;;) {
    // Where this encoding step started: a failed character rolls back to
    // here, never behind a flush (those bytes are already in the stream and
    // the buffer before this point may hold bytes sent with them).
    int stepStart = outputIndex;
    try {
      int written = encoder->encodeChars(buf, from, len - from, buffer, outputIndex, bufferSize);
      outputIndex += written;
      return written;
    } catch (EncodingBufferFullException* e) {
      outputIndex = e->getOutputIndex();
      int next = e->getInputIndex();
      if (outputIndex < stepStart || outputIndex > bufferSize || next < from || next > len) {
        // An encoder that reports positions outside what it was given.
        outputIndex = stepStart;
        throw;
      }
      if (!tryFlush()) throw;
      delete e;
      from = next;
    } catch (CharEncodingException*) {
      outputIndex = stepStart;
      throw;
    }
  }
}

void EncodingStreamWriter::setBufferSize(int size) {
  if (size < MIN_BUFFER_SIZE) size = MIN_BUFFER_SIZE;
  flush();
  unsigned char* fresh = new unsigned char[size];
  delete[] buffer;
  buffer = fresh;
  bufferSize = size;
}

int EncodingStreamWriter::getBufferSize() const { return bufferSize; }

const unsigned short* EncodingStreamWriter::getEncoding() const {
  return encoder != nullptr ? encoder->getEncoding() : nullptr;
}

void EncodingStreamWriter::setEndian(int endian) {
  if (encoder != nullptr) encoder->setEndian(endian);
}
