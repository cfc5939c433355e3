// The wire routines of referral blobs (dirapi/wire.h): little-endian
// 32-bit integers, 4-byte alignment from a blob's start, length-prefixed
// items, and the size of a blob.
#include <cstring>

#include "dirapi/errors.h"
#include "dirapi/wire.h"

namespace {

size_t room(const uint8_t* cursor, const uint8_t* limit) {
  return limit > cursor ? static_cast<size_t>(limit - cursor) : 0;
}

uint32_t readLe(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

size_t padding(const uint8_t* cursor, const uint8_t* base) {
  return (4 - static_cast<size_t>(cursor - base) % 4) % 4;
}

}  // namespace

extern "C" int WNGetInt32(const uint8_t** cursor, const uint8_t* limit, uint32_t* value) {
  if (room(*cursor, limit) < 4) return DDS_ERR_INSUFFICIENT_BUFFER;
  *value = readLe(*cursor);
  *cursor += 4;
  return 0;
}

extern "C" int WNPutInt32(uint8_t** cursor, const uint8_t* limit, uint32_t value) {
  if (room(*cursor, limit) < 4) return DDS_ERR_INSUFFICIENT_BUFFER;
  for (int i = 0; i < 4; ++i) (*cursor)[i] = static_cast<uint8_t>(value >> (8 * i));
  *cursor += 4;
  return 0;
}

extern "C" int WNGetAlign32(const uint8_t** cursor, const uint8_t* limit, const uint8_t* base) {
  const size_t pad = padding(*cursor, base);
  if (pad > room(*cursor, limit)) return DDS_ERR_INSUFFICIENT_BUFFER;
  *cursor += pad;
  return 0;
}

extern "C" int WNPutAlign32(uint8_t** cursor, const uint8_t* limit, const uint8_t* base) {
  const size_t pad = padding(*cursor, base);
  if (pad > room(*cursor, limit)) return DDS_ERR_INSUFFICIENT_BUFFER;
  std::memset(*cursor, 0, pad);
  *cursor += pad;
  return 0;
}

extern "C" int WGetData(const uint8_t** cursor, const uint8_t* limit, uint32_t* length, const uint8_t** data) {
  const size_t left = room(*cursor, limit);
  if (left < 4) return DDS_ERR_INSUFFICIENT_BUFFER;
  const uint32_t n = readLe(*cursor);
  if (n > left - 4) return DDS_ERR_INSUFFICIENT_BUFFER;
  *length = n;
  *data = *cursor + 4;
  *cursor += 4 + static_cast<size_t>(n);
  return 0;
}

extern "C" uint32_t SizeOfReferral(const void* referral) {
  const auto* base = static_cast<const uint8_t*>(referral);
  const uint32_t count = readLe(base);
  size_t at = DDS_EMPTY_REFERRAL_SIZE;
  for (uint32_t i = 0; i < count; ++i) {
    at += (4 - at % 4) % 4;
    at += 8 + readLe(base + at + 4);
  }
  return static_cast<uint32_t>(at);
}
