// Whole-text code-page conversions for the string and error classes.
#include "str/codepage.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/plat_ucsfunc.h"

namespace vantix::codepage {

namespace {

// Texts up to this many bytes or units convert through a stack buffer.
constexpr size_t kStackBytes = 512;

}  // namespace

bool toLocal(const unsigned short* text, std::string& out) {
  out.clear();
  if (text == nullptr || text[0] == 0) return true;

  // Every unit yields at most one character of the locale, so n units need at
  // most n * MB_CUR_MAX bytes; with that as the limit nothing is cut. The
  // routine tests its limit before each character, so keep room for one more
  // character of any locale (MB_LEN_MAX) and the terminator as well.
  const size_t n = DSunilen(text);
  const size_t perChar = MB_CUR_MAX;
  if (n > (static_cast<size_t>(INT_MAX) - MB_LEN_MAX - 1) / perChar)
    throw std::length_error("text too long for the local code page");
  const size_t limit = n * perChar;
  const size_t size = limit + MB_LEN_MAX + 1;

  char stackBuf[kStackBytes];
  std::unique_ptr<char[]> heapBuf;
  char* buf = stackBuf;
  if (size > sizeof stackBuf) {
    heapBuf.reset(new char[size]);
    buf = heapBuf.get();
  }
  // Zeroed, so a failed conversion (which adds no terminator) still leaves a
  // terminated prefix.
  std::memset(buf, 0, size);

  const int count = px_wcstombs(buf, text, static_cast<int>(limit));
  if (count < 0) {
    out.assign(buf, strnlen(buf, size));
    return false;
  }
  const size_t len = static_cast<size_t>(count) < size ? static_cast<size_t>(count) : size - 1;
  buf[len] = 0;
  out.assign(buf, std::strlen(buf));
  return true;
}

bool fromLocal(const char* text, std::basic_string<unsigned short>& out) {
  out.clear();
  if (text == nullptr || text[0] == 0) return true;

  // A character takes at least one byte, so n bytes give at most n units.
  const size_t n = std::strlen(text);
  if (n > static_cast<size_t>(INT_MAX) - 1)
    throw std::length_error("text too long for 16-bit conversion");
  const size_t size = n + 1;

  unsigned short stackBuf[kStackBytes];
  std::unique_ptr<unsigned short[]> heapBuf;
  unsigned short* buf = stackBuf;
  if (size > kStackBytes) {
    heapBuf.reset(new unsigned short[size]);
    buf = heapBuf.get();
  }
  std::memset(buf, 0, size * sizeof *buf);

  const int count = px_mbstowcs(buf, text, static_cast<int>(n));
  if (count >= 0 && static_cast<size_t>(count) <= n) buf[count] = 0;
  out.assign(buf, DSuninlen(buf, size));
  return count >= 0;
}

}  // namespace vantix::codepage
