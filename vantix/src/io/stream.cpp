// Byte buffer and file streams.
#include "vantix/stream.h"

#include <string.h>  // explicit_bzero

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const int kDefaultStart = 4096;
const int kDefaultIncrement = 2048;

}  // namespace

// ---------------------------------------------------------------------------
// ByteArrayOutputStream

ByteArrayOutputStream::ByteArrayOutputStream()
    : ByteArrayOutputStream(kDefaultStart, kDefaultIncrement) {}

ByteArrayOutputStream::ByteArrayOutputStream(int startSize, int increment)
    : array(nullptr), size(0), growIncrement(0), current(nullptr) {
  if (startSize <= 0) startSize = kDefaultStart;
  if (increment == 0) increment = startSize / 2;
  // An increment below 1 would never make room.
  growIncrement = increment < 1 ? 1 : increment;
  array = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(startSize)));
  if (array == nullptr) throw std::bad_alloc();
  size = startSize;
  current = array;
}

// The buffer comes from malloc and grows by realloc, which can extend it
// where it lies (no copy, and no fresh pages for what was written); only a
// released buffer is handed over in storage of new[].
ByteArrayOutputStream::~ByteArrayOutputStream() { std::free(array); }

void* ByteArrayOutputStream::getOutputStreamImpl() { return this; }

void ByteArrayOutputStream::close() { current = array; }

void ByteArrayOutputStream::flush() {}

// Makes room for `needed` bytes of data in all. Growth is at least the
// increment and at least the current capacity, so filling the buffer costs
// a logarithmic number of copies. False when needed exceeds INT_MAX.
bool ByteArrayOutputStream::reserve(long long needed) {
  if (needed <= size) return true;
  if (needed > INT_MAX) return false;
  long long step = growIncrement > size ? growIncrement : size;
  long long target = static_cast<long long>(size) + step;
  if (target < needed) target = needed;
  if (target > INT_MAX) target = INT_MAX;
  int used = getDataSize();
  void* grown = std::realloc(array, static_cast<size_t>(target));
  if (grown == nullptr) throw std::bad_alloc();  // the buffer stays as it was
  array = static_cast<unsigned char*>(grown);
  size = static_cast<int>(target);
  current = array + used;
  return true;
}

void ByteArrayOutputStream::growArray() { reserve(static_cast<long long>(size) + 1); }

int ByteArrayOutputStream::write(const unsigned char* bytes, int length) {
  if (bytes == nullptr || length <= 0) return 0;
  if (!reserve(static_cast<long long>(getDataSize()) + length)) return 0;
  std::memcpy(current, bytes, static_cast<size_t>(length));
  current += length;
  return length;
}

int ByteArrayOutputStream::write(unsigned char byte) {
  if (!reserve(static_cast<long long>(getDataSize()) + 1)) return 0;
  *current++ = byte;
  return 1;
}

int ByteArrayOutputStream::getBytes(unsigned char* buffer) {
  int used = getDataSize();
  if (buffer == nullptr || used == 0) return 0;
  std::memcpy(buffer, array, static_cast<size_t>(used));
  return used;
}

unsigned char* ByteArrayOutputStream::getBytes(int* length) const {
  if (length != nullptr) *length = getDataSize();
  return array;
}

int ByteArrayOutputStream::getDataSize() const {
  return array == nullptr ? 0 : static_cast<int>(current - array);
}

// The data is copied into storage of new[] (made first: when that fails the
// stream keeps its data); the stream's own copy is wiped, as the data may be
// a secret.
unsigned char* ByteArrayOutputStream::releaseBytes(int* dataSize) {
  const int used = getDataSize();
  if (dataSize != nullptr) *dataSize = used;
  if (array == nullptr) return nullptr;
  unsigned char* out = new unsigned char[used > 0 ? static_cast<size_t>(used) : 1];
  if (used > 0) {
    std::memcpy(out, array, static_cast<size_t>(used));
    explicit_bzero(array, static_cast<size_t>(used));
  }
  std::free(array);
  array = nullptr;
  current = nullptr;
  size = 0;
  return out;
}

// ---------------------------------------------------------------------------
// FileOutputStream

FileOutputStream::FileOutputStream(const char* filename)
    : file(filename != nullptr ? std::fopen(filename, "wb+") : nullptr) {}

FileOutputStream::FileOutputStream(FILE* f) : file(f) {}

FileOutputStream::~FileOutputStream() { close(); }

void* FileOutputStream::getOutputStreamImpl() { return this; }

void FileOutputStream::close() {
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
}

void FileOutputStream::flush() {
  if (file != nullptr) std::fflush(file);
}

int FileOutputStream::write(const unsigned char* bytes, int length) {
  if (file == nullptr || bytes == nullptr || length <= 0) return 0;
  return static_cast<int>(std::fwrite(bytes, 1, static_cast<size_t>(length), file));
}

int FileOutputStream::write(unsigned char byte) {
  if (file == nullptr) return 0;
  return std::fputc(byte, file) == EOF ? 0 : 1;
}

bool FileOutputStream::isFileOpen() const { return file != nullptr; }

// ---------------------------------------------------------------------------
// FileInputStream

FileInputStream::FileInputStream(const char* filename)
    : file(filename != nullptr ? std::fopen(filename, "rb") : nullptr), markPos(-1) {}

FileInputStream::FileInputStream(FILE* f) : file(f), markPos(-1) {}

FileInputStream::~FileInputStream() { close(); }

void* FileInputStream::getInputStreamImpl() { return this; }

void FileInputStream::close() {
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  markPos = -1;
}

int FileInputStream::read() {
  if (file == nullptr) return -1;
  int c = std::fgetc(file);
  return c == EOF ? -1 : c;
}

int FileInputStream::read(unsigned char* b, int off, int len) {
  if (file == nullptr || b == nullptr || off < 0 || len <= 0) return 0;
  return static_cast<int>(std::fread(b + off, 1, static_cast<size_t>(len), file));
}

long FileInputStream::skip(long n) {
  if (file == nullptr || n == 0) return 0;
  long from = std::ftell(file);
  if (from < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
  long end = std::ftell(file);
  if (end < 0) end = from;
  long target;
  if (n > 0)
    target = (end - from < n) ? end : from + n;
  else
    target = (from < -n) ? 0 : from + n;
  if (std::fseek(file, target, SEEK_SET) != 0) {
    std::fseek(file, from, SEEK_SET);
    return 0;
  }
  return target - from;
}

bool FileInputStream::markSupported() { return true; }

int FileInputStream::mark(int) {
  if (file == nullptr) return 0;
  long pos = std::ftell(file);
  if (pos < 0) return 0;
  markPos = pos;
  return 1;
}

int FileInputStream::reset() {
  if (file == nullptr || markPos < 0) return 0;
  return std::fseek(file, markPos, SEEK_SET) == 0 ? 1 : 0;
}

void FileInputStream::destroy() { delete this; }

bool FileInputStream::isFileOpen() const { return file != nullptr; }
