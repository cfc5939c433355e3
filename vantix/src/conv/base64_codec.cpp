// Base64 between bytes and 16-bit text.
#include "vantix/base64_codec.h"

#include <stddef.h>
#include <stdint.h>

#include <new>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decoding table: the 6-bit value of each alphabet byte, -1 for every other.
struct DecodeTable {
  signed char value[256];
  constexpr DecodeTable() : value{} {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr DecodeTable kDecode;

const unicode kPad = '=';

}  // namespace

unicode* Base64Codec_encode(const unsigned char* data, int off, int len) {
  if (off < 0 || len < off) return nullptr;
  size_t count = static_cast<size_t>(len) - static_cast<size_t>(off);
  if (count > 0 && data == nullptr) return nullptr;
  size_t groups = (count + 2) / 3;
  unicode* out = new (std::nothrow) unicode[groups * 4 + 1];
  if (out == nullptr) return nullptr;
  const unsigned char* p = count > 0 ? data + off : nullptr;
  size_t at = 0;
  for (size_t i = 0; i < count; i += 3) {
    size_t n = count - i < 3 ? count - i : 3;
    unsigned long bits = static_cast<unsigned long>(p[i]) << 16;
    if (n > 1) bits |= static_cast<unsigned long>(p[i + 1]) << 8;
    if (n > 2) bits |= p[i + 2];
    out[at++] = static_cast<unsigned char>(kAlphabet[(bits >> 18) & 0x3F]);
    out[at++] = static_cast<unsigned char>(kAlphabet[(bits >> 12) & 0x3F]);
    out[at++] = n > 1 ? static_cast<unsigned char>(kAlphabet[(bits >> 6) & 0x3F]) : kPad;
    out[at++] = n > 2 ? static_cast<unsigned char>(kAlphabet[bits & 0x3F]) : kPad;
  }
  out[at] = 0;
  return out;
}

void Base64Codec_encodeFree(unicode* encodedData) { delete[] encodedData; }

// The expected count comes from the length and the padding; characters
// outside the alphabet are skipped, so any of them (and a short unpadded
// group) makes the count come out wrong and the text is refused. A unit above
// 0xFF is outside the alphabet as well; its low byte alone is not taken.
// Bytes are written only while they fit the expected count.
unsigned char* Base64Codec_decode(const unicode* encodedData, int* decodedLength) {
  if (decodedLength != nullptr) *decodedLength = 0;
  if (encodedData == nullptr) return nullptr;
  size_t n = DSunilen(encodedData);
  size_t expected = (n + 3) / 4 * 3;
  for (size_t i = n >= 2 ? n - 2 : 0; i < n; ++i) {
    if (encodedData[i] == kPad) --expected;
  }
  if (expected > static_cast<size_t>(INT32_MAX)) return nullptr;
  unsigned char* out = new (std::nothrow) unsigned char[expected > 0 ? expected : 1];
  if (out == nullptr) return nullptr;
  size_t produced = 0;
  unsigned long pending = 0;  // bits not yet written, at the low end
  int pendingBits = 0;
  bool fits = true;
  for (size_t i = 0; i < n && fits; ++i) {
    unicode u = encodedData[i];
    int v = u <= 0xFF ? kDecode.value[u] : -1;
    if (v < 0) continue;
    pending = ((pending << 6) | static_cast<unsigned long>(v)) & 0xFFFFFF;
    pendingBits += 6;
    if (pendingBits >= 8) {
      pendingBits -= 8;
      if (produced == expected) {
        fits = false;
      } else {
        out[produced++] = static_cast<unsigned char>((pending >> pendingBits) & 0xFF);
      }
    }
  }
  if (!fits || produced != expected) {
    delete[] out;
    return nullptr;
  }
  if (decodedLength != nullptr) *decodedLength = static_cast<int>(produced);
  return out;
}

void Base64Codec_decodeFree(unsigned char* decodedData) { delete[] decodedData; }
