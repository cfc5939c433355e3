// Writer and EncodingStreamWriter.
#include "vantix/encoding_stream_writer.h"

#include <memory>
#include <typeinfo>

#include "platform/plat_ucsfunc.h"

namespace {
// The shortest piece a long write is cut into before the buffer is flushed.
constexpr int kMinPiece = 64;
}  // namespace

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
  // Where this call's bytes since its last flush begin: a failed character
  // rolls back to here, never behind a flush (those bytes are already in the
  // stream and the buffer before this point may hold bytes sent with them).
  int runStart = outputIndex;
  int from = 0;
  int count = len;
  // A full buffer met inside an encoding step: flush and go on from the
  // first unit not encoded.
  auto bufferFull = [&](EncodingBufferFullException* e) {
    int at = e->getOutputIndex();
    int next = e->getInputIndex();
    if (at < outputIndex || at > bufferSize || next < from || next > from + count) {
      // An encoder that reports positions outside what it was given.
      outputIndex = runStart;
      throw;
    }
    outputIndex = at;
    if (!tryFlush()) throw;
    delete e;
    runStart = 0;
    from = next;
  };
  // Most writes are short and fit the free part of the buffer (no built-in
  // encoding takes more than 4 bytes a unit): one step.
  if (len <= (bufferSize - outputIndex) / 4) {
    try {
      int written = encoder->encodeChars(buf, 0, len, buffer, outputIndex, bufferSize);
      outputIndex += written;
      return written;
    } catch (EncodingBufferFullException* e) {
      bufferFull(e);
    } catch (CharEncodingException*) {
      outputIndex = runStart;
      throw;
    }
  }
  for (;;) {
    // Long input goes in pieces that fit the free part of the buffer, so
    // that a full buffer is met by a flush rather than by the exception. A
    // piece never ends between the halves of a surrogate pair.
    count = len - from;
    int fits = (bufferSize - outputIndex) / 4;
    if (count > fits && fits >= kMinPiece) {
      count = fits;
      unsigned short u = buf[from + count - 1];
      if (u >= 0xD800 && u <= 0xDBFF) --count;
    }
    try {
      int written = encoder->encodeChars(buf, from, count, buffer, outputIndex, bufferSize);
      outputIndex += written;
      from += count;
      if (from >= len) return outputIndex - runStart;
      if ((bufferSize - outputIndex) / 4 < kMinPiece && tryFlush()) runStart = 0;
    } catch (EncodingBufferFullException* e) {
      bufferFull(e);
    } catch (CharEncodingException*) {
      outputIndex = runStart;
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

bool EncodingStreamWriter::writesPlainUtf8() const {
  return encoder != nullptr && typeid(*encoder) == typeid(UTF8Encoder);
}
