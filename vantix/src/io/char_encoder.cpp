// The encoder registry and the ASCII, ISO-8859-1, UTF-16 and UTF-8 encoders.
#include "vantix/char_encoder.h"

#include <climits>
#include <utility>
#include <vector>

#include "platform/plat_ucsfunc.h"

namespace {

// Turns UTF-16 text into bytes of a named encoding. A registry maps names to creating functions:
// the built-in encoders are entered during static initialisation, getEncoder searches it and hands
// out a new encoder, and UnRegisterAllEncoders empties it. An encoder has a step for one code
// point and one for a run of units; the general run step joins surrogate pairs and calls the
// single step, while ASCII, ISO-8859-1 and UTF-8 have runs of their own. Failures are thrown as
// pointers carrying the positions reached, so a caller can empty its buffer and resume.
const unsigned short kUSASCII[] = {'U', 'S', '-', 'A', 'S', 'C', 'I', 'I', 0};
const unsigned short kASCII[] = {'A', 'S', 'C', 'I', 'I', 0};
const unsigned short kISO88591[] = {'I', 'S', 'O', '-', '8', '8', '5', '9', '-', '1', 0};
const unsigned short kUTF16[] = {'U', 'T', 'F', '-', '1', '6', 0};
const unsigned short kUTF8[] = {'U', 'T', 'F', '-', '8', 0};

inline bool isHighSurrogate(unsigned int u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLowSurrogate(unsigned int u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool isSurrogate(unsigned int u) { return u >= 0xD800 && u <= 0xDFFF; }

inline unsigned int combine(unsigned int high, unsigned int low) {
  // Ten bits come from each half: 0xD83D and 0xDE00 give 0xF400 + 0x200 + 0x10000 = 0x1F600.
  return ((high - 0xD800) << 10) + (low - 0xDC00) + 0x10000;
}

// Reads the character that starts at chars[i] (i < end): a high surrogate
// followed by a low one is one code point. Sets `last` to the index of its
// last unit.
inline unsigned int readChar(const unsigned short* chars, int i, int end, int* last) {
  unsigned int u = chars[i];
  if (isHighSurrogate(u) && i + 1 < end && isLowSurrogate(chars[i + 1])) {
    *last = i + 1;
    return combine(u, chars[i + 1]);
  }
  *last = i;
  // An unpaired half, or a high one cut off by end, is returned as it is; rejecting it is left to
  // the encoders.
  return u;
}

// The registry. A constant-initialised pointer, so registrations made by
// static initialisers anywhere in the process find it in a defined state.
std::vector<EncoderEntry>* registry = nullptr;

unsigned short* copyText(const unsigned short* s) {
  if (s == nullptr) return nullptr;
  size_t n = DSunilen(s);
  unsigned short* out = new unsigned short[n + 1];
  for (size_t i = 0; i <= n; ++i) out[i] = s[i];
  return out;
}

// One character of a one-byte encoding: the byte when c is at most max.
int encodeSingleByte(unsigned int c, unsigned int max, unsigned char* buffer, int off, int len) {
  if (c > max) throw new CharEncodingException(c, 0);
  if (buffer == nullptr || off < 0 || off >= len) throw new EncodingBufferFullException(off, 0);
  buffer[off] = static_cast<unsigned char>(c);
  return 1;
}

// One-byte encodings: every character below `limit` is that byte.
int encodeSingleBytes(const unsigned short* chars, int off, int len, unsigned char* buffer,
                      int outputIndex, int outputLength, unsigned int limit) {
  if (chars == nullptr || len <= 0 || off < 0) return 0;
  // Keeps off + len from overflowing int.
  if (len > INT_MAX - off) len = INT_MAX - off;
  // With no room at all, the first character reports a full buffer instead of being written
  // through null.
  if (buffer == nullptr) outputLength = 0;
  // A negative start has no room, as encodeChar reports it.
  if (outputIndex < 0) throw new EncodingBufferFullException(outputIndex, off);
  int out = outputIndex;
  int end = off + len;
  for (int i = off; i < end; ++i) {
    if (out >= outputLength) throw new EncodingBufferFullException(out, i);
    unsigned int u = chars[i];
    if (u >= limit) {
      int last;
      // Reads the whole character so that the exception names the code point and its last unit: a
      // pair at units 4 and 5 is reported once, with offset 5.
      unsigned int c = readChar(chars, i, end, &last);
      throw new CharEncodingException(c, last);
    }
    buffer[out++] = static_cast<unsigned char>(u);
  }
  return out - outputIndex;
}

CharEncoder* newUSASCII() { return new ASCIIEncoder(true); }
CharEncoder* newASCII() { return new ASCIIEncoder(false); }
CharEncoder* newISO88591() { return new ISO88591Encoder(); }
CharEncoder* newUTF16() { return new UTF16Encoder(); }
CharEncoder* newUTF8() { return new UTF8Encoder(); }

// Registers the built-in encoders when the library is loaded.
struct BuiltinEncoders {
  BuiltinEncoders() {
    CharEncoder::registerEncoder(newUSASCII, kUSASCII);
    CharEncoder::registerEncoder(newASCII, kASCII);
    CharEncoder::registerEncoder(newISO88591, kISO88591);
    CharEncoder::registerEncoder(newUTF16, kUTF16);
    CharEncoder::registerEncoder(newUTF8, kUTF8);
  }
} builtinEncoders;

}  // namespace

EncodingException::~EncodingException() = default;

// ---------------------------------------------------------------------------
// Registry

EncoderEntry::EncoderEntry(CharEncoder* (*f)(), const unsigned short* name)
    : createFunc(f), encoding(copyText(name)) {}

EncoderEntry::~EncoderEntry() { delete[] encoding; }

EncoderEntry::EncoderEntry(EncoderEntry&& other) noexcept
    : createFunc(other.createFunc), encoding(other.encoding) {
  // Without this both entries would delete the same name.
  other.encoding = nullptr;
}

EncoderEntry& EncoderEntry::operator=(EncoderEntry&& other) noexcept {
  if (this != &other) {
    delete[] encoding;
    createFunc = other.createFunc;
    encoding = other.encoding;
    other.encoding = nullptr;
  }
  return *this;
}

int CharEncoder::regCount = 0;

void CharEncoder::registerEncoder(CharEncoder* (*createFunc)(), const unsigned short* encoding) {
  if (createFunc == nullptr || encoding == nullptr) return;
  if (registry == nullptr) registry = new std::vector<EncoderEntry>();
  // Names are not checked for duplicates; getEncoder takes the first match, so a later
  // registration of a known name is not chosen while the earlier one stands.
  registry->emplace_back(createFunc, encoding);
  regCount = static_cast<int>(registry->size());
}

CharEncoder* CharEncoder::getEncoder(const unsigned short* encoding) {
  if (encoding != nullptr && registry != nullptr) {
    for (const EncoderEntry& e : *registry) {
      if (DSuniicmp(e.encoding, encoding) == 0) return e.createFunc();
    }
  }
  throw new UnsupportedEncodingException();
}

void CharEncoder::UnRegisterAllEncoders() {
  regCount = 0;
  delete registry;
  // Null lets a later registerEncoder start a fresh registry; the built-in encoders do not come
  // back by themselves.
  registry = nullptr;
}

// Nonzero means high byte first, as UTF16Encoder::setEndian reads it.
int CharEncoder::defaultEndian() { return 1; }

// ---------------------------------------------------------------------------
// CharEncoder

CharEncoder::~CharEncoder() = default;

void CharEncoder::reset() {}

void CharEncoder::setEndian(int e) { endian = e; }

int CharEncoder::encodeChars(const unsigned short* chars, int off, int len, unsigned char* buffer,
                             int outputIndex, int outputLength) {
  if (chars == nullptr || len <= 0 || off < 0) return 0;
  if (len > INT_MAX - off) len = INT_MAX - off;
  if (buffer == nullptr) outputLength = 0;
  int out = outputIndex;
  int end = off + len;
  for (int i = off; i < end;) {
    int last;
    unsigned int c = readChar(chars, i, end, &last);
    try {
      out += encodeChar(c, buffer, out, outputLength);
    } catch (CharEncodingException* e) {
      // encodeChar knows only its one character, so the position in the input is filled in here
      // and the same object thrown on.
      e->offset = last;
      throw;
    } catch (EncodingBufferFullException* e) {
      // out is the first free byte and i the first unit not encoded, the start of the pair if
      // there is one. EncodingStreamWriter::write flushes up to out and resumes at i.
      e->outputIndex = out;
      e->inputIndex = i;
      throw;
    }
    i = last + 1;
  }
  return out - outputIndex;
}

// ---------------------------------------------------------------------------
// ASCII and ISO-8859-1

int ASCIIEncoder::encodeChars(const unsigned short* chars, int off, int len, unsigned char* buffer,
                              int outputIndex, int outputLength) {
  return encodeSingleBytes(chars, off, len, buffer, outputIndex, outputLength, 128);
}

int ASCIIEncoder::encodeChar(unsigned int c, unsigned char* buffer, int off, int len) {
  return encodeSingleByte(c, 126, buffer, off, len);
}

// us changes only the reported name; the encoding methods do not read it.
const unsigned short* ASCIIEncoder::getEncoding() const { return us ? kUSASCII : kASCII; }

int ISO88591Encoder::encodeChars(const unsigned short* chars, int off, int len,
                                 unsigned char* buffer, int outputIndex, int outputLength) {
  return encodeSingleBytes(chars, off, len, buffer, outputIndex, outputLength, 256);
}

int ISO88591Encoder::encodeChar(unsigned int c, unsigned char* buffer, int off, int len) {
  return encodeSingleByte(c, 255, buffer, off, len);
}

const unsigned short* ISO88591Encoder::getEncoding() const { return kISO88591; }

// ---------------------------------------------------------------------------
// UTF-16

UTF16Encoder::UTF16Encoder() : first(1), deltaHi(0), deltaLo(1) { setEndian(endian); }

// The next character gets a mark in front again; the byte order stays as set.
void UTF16Encoder::reset() { first = 1; }

void UTF16Encoder::setEndian(int e) {
  endian = e;
  // Offsets of the high and low byte within a unit. 0x20AC becomes 20 AC when e is nonzero and AC
  // 20 when it is zero. first is untouched, so a change after the first character brings no new
  // mark.
  deltaHi = e ? 0 : 1;
  deltaLo = e ? 1 : 0;
}

int UTF16Encoder::encodeChar(unsigned int c, unsigned char* buffer, int off, int len) {
  if (c > 0x10FFFF || isSurrogate(c)) throw new CharEncodingException(c, 0);
  // Room for the mark and the whole character is checked before anything is
  // written, so a full buffer never leaves a mark behind without its
  // character (and the mark is not lost when the character is retried).
  int need = (first ? 2 : 0) + (c > 0xFFFF ? 4 : 2);
  // len is the end index of the buffer, not the room left. With off 10, len 13 and the mark
  // pending, a two-byte character needs 4 and has 3, so it throws while first is still set.
  if (buffer == nullptr || off < 0 || len - off < need)
    throw new EncodingBufferFullException(off, 0);
  unsigned char* p = buffer + off;
  if (first) {
    p[deltaHi] = 0xFE;
    p[deltaLo] = 0xFF;
    p += 2;
    first = 0;
  }
  if (c > 0xFFFF) {
    // 0x1F600 leaves v = 0xF600, which splits into 0xD83D and 0xDE00, the reverse of combine.
    unsigned int v = c - 0x10000;
    unsigned int hi = (v >> 10) + 0xD800;
    unsigned int lo = (v & 0x3FF) + 0xDC00;
    p[deltaHi] = static_cast<unsigned char>(hi >> 8);
    p[deltaLo] = static_cast<unsigned char>(hi);
    p[2 + deltaHi] = static_cast<unsigned char>(lo >> 8);
    p[2 + deltaLo] = static_cast<unsigned char>(lo);
  } else {
    p[deltaHi] = static_cast<unsigned char>(c >> 8);
    p[deltaLo] = static_cast<unsigned char>(c);
  }
  return need;
}

const unsigned short* UTF16Encoder::getEncoding() const { return kUTF16; }

// ---------------------------------------------------------------------------
// UTF-8

int UTF8Encoder::encodeChar(unsigned int c, unsigned char* buffer, int off, int len) {
  // Values up to 31 bits are taken, in up to six bytes. Text read through readChar never exceeds
  // 0x10FFFF, so five and six bytes arise only from direct calls.
  if (isSurrogate(c) || c > 0x7FFFFFFF) throw new CharEncodingException(c, 0);
  int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c < 0x200000 ? 4 : c < 0x4000000 ? 5 : 6;
  if (buffer == nullptr || off < 0 || len - off < n) throw new EncodingBufferFullException(off, 0);
  unsigned char* p = buffer + off;
  if (n == 1) {
    p[0] = static_cast<unsigned char>(c);
    return 1;
  }
  static const unsigned char lead[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  // Fills from the last byte back, six bits at a time: 0x20AC gives AC, then 82, and the 2 left
  // over makes the lead byte E2.
  for (int k = n - 1; k > 0; --k) {
    p[k] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  p[0] = static_cast<unsigned char>(lead[n] | c);
  return n;
}

// Same contract as CharEncoder::encodeChars, with the common characters done
// inline: an ASCII run as far as the buffer has room, and the two- and
// three-byte forms without a call.
int UTF8Encoder::encodeChars(const unsigned short* chars, int off, int len, unsigned char* buffer,
                             int outputIndex, int outputLength) {
  if (chars == nullptr || len <= 0 || off < 0) return 0;
  if (len > INT_MAX - off) len = INT_MAX - off;
  if (buffer == nullptr) outputLength = 0;
  if (outputIndex < 0) throw new EncodingBufferFullException(outputIndex, off);
  int out = outputIndex;
  int end = off + len;
  int i = off;
  while (i < end) {
    unsigned int u = chars[i];
    if (u < 0x80) {
      int n = end - i;
      // One bound covers both the input and the room, so the inner loop can overrun neither. As i
      // < end, n <= 0 can only mean a full buffer.
      if (outputLength - out < n) n = outputLength - out;
      if (n <= 0) throw new EncodingBufferFullException(out, i);
      const unsigned short* from = chars + i;
      unsigned char* to = buffer + out;
      int k = 0;
      while (k < n && from[k] < 0x80) {
        to[k] = static_cast<unsigned char>(from[k]);
        ++k;
      }
      out += k;
      i += k;
      continue;
    }
    if (u < 0x800) {
      // Room for the whole sequence is checked before any byte is written, so the reported index
      // never follows a partial character. 0xE9 becomes C3 A9.
      if (outputLength - out < 2) throw new EncodingBufferFullException(out, i);
      buffer[out] = static_cast<unsigned char>(0xC0 | (u >> 6));
      buffer[out + 1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      out += 2;
      ++i;
      continue;
    }
    if (!isSurrogate(u)) {
      if (outputLength - out < 3) throw new EncodingBufferFullException(out, i);
      buffer[out] = static_cast<unsigned char>(0xE0 | (u >> 12));
      buffer[out + 1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      buffer[out + 2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      out += 3;
      ++i;
      continue;
    }
    int last;
    unsigned int c = readChar(chars, i, end, &last);
    // An unpaired half is rejected before the room is looked at, so no flush is spent on it.
    if (isSurrogate(c)) throw new CharEncodingException(c, last);
    // Checked here although encodeChar checks too, because encodeChar would report input index 0
    // instead of i.
    if (outputLength - out < 4) throw new EncodingBufferFullException(out, i);
    out += encodeChar(c, buffer, out, outputLength);
    i = last + 1;
  }
  return out - outputIndex;
}

const unsigned short* UTF8Encoder::getEncoding() const { return kUTF8; }
