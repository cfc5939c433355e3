// The server's 16-bit text routines: the platform's routines compiled once
// more with the px_ functions and the platform's UniToLocal renamed out of
// the way (modules supply px_ themselves), and the server's own
// conversions, which report 0 on success.
#define px_wcsncpy dirserver_unused_px_wcsncpy
#define px_wcstombs dirserver_unused_px_wcstombs
#define px_mbstowcs dirserver_unused_px_mbstowcs
// The renames must stand before the include and be undone right after it. Otherwise the UniToLocal
// defined below would be renamed as well, and its callers would not find it.
#define UniToLocal dirserver_unused_UniToLocal
#include "plat_ucsfunc.cpp"
#undef px_wcsncpy
#undef px_wcstombs
#undef px_mbstowcs
#undef UniToLocal

#include "dirapi/errors.h"
#include "platform/kem.h"

extern "C" {
int UniToLocal(uint32 codePage, uint32 country, unicode noMapChar, unicode escapeChar,
               const unicode* uStr, int maxSize, char* lStr);
int UniFromLocal(uint32 codePage, uint32 country, unicode noMapChar, unicode escapeChar,
                 const char* lStr, int maxSize, unicode* uStr);
}

namespace {

// Ends a failed conversion with an empty result.
int failWith(int code, char* l, int maxSize) {
  if (maxSize > 0) l[0] = 0;
  return code;
}

}  // namespace

extern "C" int UniToLocal(uint32 codePage, uint32 country, unicode noMapChar, unicode escapeChar,
                          const unicode* uStr, int maxSize, char* lStr) {
  (void)codePage;
  (void)country;
  (void)escapeChar;
  // maxSize counts bytes with the terminator. On these errors nothing is written, while the later
  // failures leave an empty string.
  if (uStr == nullptr || lStr == nullptr || maxSize <= 0) return KEM_ERR_INVALID_PARAM;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t used = 0;
  const size_t room = static_cast<size_t>(maxSize);
  while (*uStr != 0) {
    unsigned long cp = *uStr;
    size_t units = 1;
    // A surrogate pair is joined into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. Reading uStr[1] stays in the string, since at worst it is the terminator.
    if (isHighSurrogate(uStr[0]) && isLowSurrogate(uStr[1])) {
      cp = 0x10000 + ((static_cast<unsigned long>(uStr[0]) - 0xD800) << 10) +
           (static_cast<unsigned long>(uStr[1]) - 0xDC00);
      units = 2;
    }
    char buf[MB_LEN_MAX];
    int r = codePointToLocal(buf, cp, &st);
    // The substitute is tried once per code point, so a pair becomes one substitute. A noMapChar
    // of 0 means no substitute, and the conversion fails.
    if (r < 0 && noMapChar != 0) r = codePointToLocal(buf, noMapChar, &st);
    if (r < 0) return failWith(DDS_ERR_NO_CHARACTER_MAPPING, lStr, maxSize);
    // The 1 keeps a byte for the terminator: with room 4 and 2 bytes used, a 2-byte character no
    // longer fits.
    if (used + static_cast<size_t>(r) + 1 > room)
      return failWith(DDS_ERR_INSUFFICIENT_BUFFER, lStr, maxSize);
    memcpy(lStr + used, buf, static_cast<size_t>(r));
    used += static_cast<size_t>(r);
    uStr += units;
  }
  lStr[used] = 0;
  return 0;
}

extern "C" int UniFromLocal(uint32 codePage, uint32 country, unicode noMapChar,
                            unicode escapeChar, const char* lStr, int maxSize, unicode* uStr) {
  (void)codePage;
  (void)country;
  (void)noMapChar;
  (void)escapeChar;
  if (uStr == nullptr || lStr == nullptr || maxSize < 2) return KEM_ERR_INVALID_PARAM;
  // maxSize is in bytes here too, and an odd byte is dropped: 7 bytes hold 3 units, the last for
  // the terminator.
  const size_t room = static_cast<size_t>(maxSize) / 2;  // units with the terminator
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t used = 0;
  while (*lStr != 0) {
    unsigned long cp = 0;
    int r = localToCodePoint(&cp, lStr, &st);
    // Surrogate values and anything above 0x10FFFF have no valid 16-bit form, so they fail like
    // unreadable bytes. No substitute is used in this direction.
    if (r <= 0 || isSurrogate(cp) || cp > 0x10FFFF) {
      uStr[0] = 0;
      return DDS_ERR_NO_CHARACTER_MAPPING;
    }
    size_t units = cp > 0xFFFF ? 2 : 1;
    if (used + units + 1 > room) {
      uStr[0] = 0;
      return DDS_ERR_INSUFFICIENT_BUFFER;
    }
    if (units == 2) {
      // Splits the code point into a pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D
      // and lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      uStr[used++] = static_cast<unicode>(0xD800 + (cp >> 10));
      uStr[used++] = static_cast<unicode>(0xDC00 + (cp & 0x3FF));
    } else {
      uStr[used++] = static_cast<unicode>(cp);
    }
    lStr += r;
  }
  uStr[used] = 0;
  return 0;
}
