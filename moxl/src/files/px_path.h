// The path structure of core-protocol file requests: a volume number, a
// directory base, a handle flag, the component count and the components
// (each a length byte and its bytes), the first one being the volume name.
// Pure functions of the bytes; any thread.
#ifndef MOXL_FILES_PX_PATH_H
#define MOXL_FILES_PX_PATH_H

#include <cstddef>
#include <cstdint>

namespace moxl {

// Codes of the path encoder.
constexpr int kPathNoRoom = -119;     // the encoding does not fit the size given
constexpr int kPathBadVolume = -152;  // no ':' in the first 256 bytes, or a wildcard in the volume name
constexpr int kPathBadName = -156;    // a component over 255 bytes, or a wildcard before the last one

// The size of the path structure's header (before the components).
constexpr size_t kPathHeaderSize = 7;
// Where the component count stands in the header.
constexpr size_t kPathCountOffset = 6;
// The byte written before each wildcard of the last component.
constexpr uint8_t kWildcardMark = 0xFF;

// Where an encoded path ends.
struct PXPathEnd {
  size_t last = 0;  // offset of the last component's length byte (the volume's when it is alone)
  size_t end = 0;   // offset right after the last component: the request ends there
};

// Encodes `path` ('VOLUME:dir\...\name', `length` bytes of modified UTF-8)
// into buffer[0 .. size): the 7-byte header (volume 0, base 0, handle flag
// 0xFF, the count) and the components. Each '*' or '?' of the last
// component gets a 0xFF byte before it, counted in its length byte; an
// empty component (two '\' in a row, a trailing '\') has length 0.
// 0 with *out set; kPathNoRoom, kPathBadVolume or kPathBadName, with
// nothing promised about the bytes written (never past size).
int PutPXHandleAndPath(const char* path, size_t length, size_t size, uint8_t* buffer, PXPathEnd* out);

}  // namespace moxl

#endif
