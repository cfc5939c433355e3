// Decoding of the path structure of file requests, written from the
// request layout: a 7-byte header (volume, directory base lo-hi, handle
// flag, component count), then each component as a length byte and its
// bytes, where 0xFF before '*' or '?' marks a wildcard.
#include <cstring>

#include "fileserver/fileserver.h"

namespace fileserver {

int decodeComponents(const uint8_t* bytes, size_t n, size_t count, std::vector<std::string>* out, size_t* used) {
  size_t at = 0;
  out->clear();
  for (size_t k = 0; k < count; ++k) {
    if (at >= n) return kBadRequest;
    const size_t len = bytes[at];
    if (n - at - 1 < len) return kBadRequest;
    const uint8_t* p = bytes + at + 1;
    std::string text;
    for (size_t i = 0; i < len; ++i) {
      if (p[i] == 0xFF && i + 1 < len && (p[i + 1] == '*' || p[i + 1] == '?')) continue;
      text.push_back(static_cast<char>(p[i]));
    }
    out->push_back(text);
    at += 1 + len;
  }
  *used = at;
  return 0;
}

int decodePath(const uint8_t* bytes, size_t n, Path* out) {
  if (n < 7) return kBadRequest;
  out->volume = bytes[0];
  out->base = static_cast<uint32_t>(bytes[1]) | static_cast<uint32_t>(bytes[2]) << 8 |
              static_cast<uint32_t>(bytes[3]) << 16 | static_cast<uint32_t>(bytes[4]) << 24;
  out->handleFlag = bytes[5];
  size_t used = 0;
  const int rc = decodeComponents(bytes + 7, n - 7, bytes[6], &out->components, &used);
  if (rc != 0) return rc;
  out->size = 7 + used;
  return 0;
}

}  // namespace fileserver
