// The path encoder of core-protocol file requests (px_path.h).
#include "px_path.h"

#include <cstring>

namespace moxl {
namespace {

bool isWildcard(char c) { return c == '*' || c == '?'; }

}  // namespace

int PutPXHandleAndPath(const char* path, size_t length, size_t size, uint8_t* buffer, PXPathEnd* out) {
  if (size < kPathHeaderSize) return kPathNoRoom;
  std::memset(buffer, 0, kPathHeaderSize);
  buffer[5] = 0xFF;
  const char* colon = static_cast<const char*>(std::memchr(path, ':', length < 256 ? length : 256));
  if (colon == nullptr) return kPathBadVolume;
  const size_t volume = static_cast<size_t>(colon - path);
  size_t at = kPathHeaderSize;
  if (size - at < 1 + volume) return kPathNoRoom;
  for (size_t i = 0; i < volume; ++i)
    if (isWildcard(path[i])) return kPathBadVolume;
  buffer[at] = static_cast<uint8_t>(volume);
  std::memcpy(buffer + at + 1, path, volume);
  PXPathEnd end;
  end.last = at;
  at += 1 + volume;
  uint8_t count = 1;
  size_t next = volume + 1;
  // Components after the volume: each runs to the next '\' or to the end.
  while (next < length || (next == length && path[length - 1] == '\\')) {
    const char* sep = static_cast<const char*>(std::memchr(path + next, '\\', length - next));
    const bool isLast = sep == nullptr;
    const size_t n = isLast ? length - next : static_cast<size_t>(sep - (path + next));
    if (n > 255) return kPathBadName;
    size_t grown = n;
    for (size_t i = 0; i < n; ++i) {
      if (!isWildcard(path[next + i])) continue;
      if (!isLast) return kPathBadName;
      ++grown;
    }
    // The marks grow the length byte: a component of more than 255 bytes
    // with them cannot be told.
    if (grown > 255) return kPathBadName;
    if (size - at < 1 + grown) return kPathNoRoom;
    if (count == 255) return kPathNoRoom;
    buffer[at] = static_cast<uint8_t>(grown);
    size_t w = at + 1;
    for (size_t i = 0; i < n; ++i) {
      const char c = path[next + i];
      if (isWildcard(c)) buffer[w++] = kWildcardMark;
      buffer[w++] = static_cast<uint8_t>(c);
    }
    end.last = at;
    at = w;
    ++count;
    if (isLast) break;
    next += n + 1;
  }
  buffer[kPathCountOffset] = count;
  end.end = at;
  *out = end;
  return 0;
}

}  // namespace moxl
