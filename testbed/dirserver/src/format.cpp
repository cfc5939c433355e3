// DSsprintf and DSvsprintf: printf conversions handed to the C library one
// at a time, plus the server's own: 16-bit text, error codes, colour marks
// and the server time. What it does not know it writes as it stands, and it
// never takes an argument for it.
#include "format.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dirapi/clock.h"
#include "dirapi/format.h"
#include "internal.h"

namespace dirserver {
namespace detail {
namespace {

// Formatting is one pass in formatV: plain runs are copied, colour marks and the server time are
// tried first, and what is left is parsed into a spec that appendC passes to snprintf with an
// argument of the matching type. DSsprintf wraps its arguments for DSvsprintf, which lets formatV
// build the whole text and then cuts it to the caller's buffer. The functions keep no state
// between calls. The digit and colour mark helpers take the position by reference, so recognising
// something also moves past it.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits at p into *value (capped), moving p; false when none.
bool digits(const char*& p, int* value) {
  if (!isDigit(*p)) return false;
  long v = 0;
  while (isDigit(*p)) {
    // The cap stops the sum from overflowing while the loop still consumes the remaining digits:
    // "1234567" gives 123456, and the largest possible result is 999999.
    if (v < 100000) v = v * 10 + (*p - '0');
    ++p;
  }
  *value = static_cast<int>(v);
  return true;
}

// Appends one conversion done by snprintf with a spec of our making.
template <class T>
void appendC(std::string* out, const std::string& spec, T value) {
  char small[128];
  // snprintf returns the full length even when the text was cut, so n tells whether the small
  // buffer was enough. A text of 128 characters already needs the second path, because the
  // terminator takes one byte. The value was fetched by the caller, so formatting it twice
  // consumes no further argument.
  int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out->append(small, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(&big[0], big.size(), spec.c_str(), value);
  out->append(big.data(), static_cast<size_t>(n));
}

std::string serverTime() {
  time_t t = static_cast<time_t>(TMTime());
  struct tm parts;
  // The time is broken down as UTC; the fixed text covers a value gmtime_r cannot convert.
  if (gmtime_r(&t, &parts) == nullptr) return "0000-00-00 00:00:00";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return buf;
}

}  // namespace

bool colourMark(const char*& p, int* foreground, int* background) {
  if (p[0] != '%') return false;
  // Parsing runs on a copy of the position and on local numbers, so a failed match leaves p and
  // both outputs as they were. "%3.4C" gives 3 and 4, "%12C" gives 12 and -1, and "%3.C" is
  // refused.
  const char* q = p + 1;
  int fg = 0, bg = -1;
  if (!digits(q, &fg)) return false;
  if (*q == '.') {
    ++q;
    if (!digits(q, &bg)) return false;
  }
  if (*q != 'C') return false;
  *foreground = fg;
  *background = bg;
  p = q + 1;
  return true;
}

std::string formatV(const char* format, va_list args) {
  std::string out;
  if (format == nullptr) return out;
  va_list ap;
  // Works on a copy, so the caller's va_list is not advanced and can be used again.
  va_copy(ap, args);
  const char* p = format;
  while (*p != 0) {
    if (*p != '%') {
      const char* run = std::strchr(p, '%');
      size_t n = run != nullptr ? static_cast<size_t>(run - p) : std::strlen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    const char* start = p;
    int fg = 0, bg = 0;
    // This test must come before the general parsing, which would take the 12 of "%12C" for a
    // field width and write the mark out as an unknown conversion.
    if (colourMark(p, &fg, &bg)) continue;  // marks write nothing
    ++p;
    // The server time: "%1.1t" (digits and one dot, then t not starting an
    // integer conversion).
    {
      // Looks ahead with a second pointer, so that p still stands behind the percent sign when
      // this is not the time. At least one digit or dot is required, and "%1.1td" stays an integer
      // conversion with width 1, precision 1 and length t.
      const char* q = p;
      while (isDigit(*q) || *q == '.') ++q;
      if (q > p && *q == 't' && std::strchr("diouxXn", q[1]) == nullptr) {
        out += serverTime();
        p = q + 1;
        continue;
      }
    }
    std::string spec = "%";
    while (*p != 0 && std::strchr("-+ #0'", *p) != nullptr) spec += *p++;
    int number = 0;
    if (*p == '*') {
      // A negative width becomes a minus sign and digits, which snprintf reads as left alignment:
      // -8 with d gives "%-8d", as C defines it for a star.
      spec += std::to_string(va_arg(ap, int));
      ++p;
    } else if (digits(p, &number)) {
      spec += std::to_string(number);
    }
    if (*p == '.') {
      spec += *p++;
      if (*p == '*') {
        spec += std::to_string(va_arg(ap, int));
        ++p;
      } else if (digits(p, &number)) {
        spec += std::to_string(number);
      }
    }
    std::string length;
    while (*p != 0 && std::strchr("hlzjtL", *p) != nullptr) length += *p++;
    const char conv = *p;
    // At the end of the format p must stay on the terminator, or the loop would run past it.
    if (conv != 0) ++p;
    auto plain = [&](char c) { return spec + length + c; };
    // Only the numeric conversions take length modifiers here.
    if (!length.empty() && std::strchr("diouxXfFegGaA", conv) == nullptr) {
      out.append(start, static_cast<size_t>(p - start));
      continue;
    }
    switch (conv) {
      case 'd':
      case 'i':
        if (length == "l") appendC(&out, plain(conv), va_arg(ap, long));
        else if (length == "ll") appendC(&out, plain(conv), va_arg(ap, long long));
        else if (length == "z") appendC(&out, plain(conv), va_arg(ap, ptrdiff_t));
        else if (length == "j") appendC(&out, plain(conv), va_arg(ap, intmax_t));
        else if (length == "t") appendC(&out, plain(conv), va_arg(ap, ptrdiff_t));
        else if (length == "h" || length == "hh" || length.empty())
          appendC(&out, plain(conv), va_arg(ap, int));
        else out.append(start, static_cast<size_t>(p - start));
        break;
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        if (length == "l") appendC(&out, plain(conv), va_arg(ap, unsigned long));
        else if (length == "ll") appendC(&out, plain(conv), va_arg(ap, unsigned long long));
        else if (length == "z") appendC(&out, plain(conv), va_arg(ap, size_t));
        else if (length == "j") appendC(&out, plain(conv), va_arg(ap, uintmax_t));
        else if (length == "t") appendC(&out, plain(conv), va_arg(ap, ptrdiff_t));
        else if (length == "h" || length == "hh" || length.empty())
          appendC(&out, plain(conv), va_arg(ap, unsigned));
        else out.append(start, static_cast<size_t>(p - start));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (length == "L") appendC(&out, plain(conv), va_arg(ap, long double));
        else if (length.empty() || length == "l") appendC(&out, spec + conv, va_arg(ap, double));
        else out.append(start, static_cast<size_t>(p - start));
        break;
      case 'c':
        appendC(&out, spec + 'c', va_arg(ap, int));
        break;
      case 's': {
        const char* s = va_arg(ap, const char*);
        appendC(&out, spec + 's', s != nullptr ? s : "(null)");
        break;
      }
      case 'U': {
        const unicode* u = va_arg(ap, const unicode*);
        // The text is converted first and then printed as a plain string, so width and precision
        // count UTF-8 bytes, not 16-bit units.
        std::string text = u != nullptr ? toUtf8(u) : std::string("(null)");
        appendC(&out, spec + 's', text.c_str());
        break;
      }
      // E is taken by error codes, printed as signed decimal numbers, which is why the
      // floating-point cases above have e but no E.
      case 'E':
        appendC(&out, spec + 'd', va_arg(ap, int));
        break;
      case 'p':
        appendC(&out, spec + 'p', va_arg(ap, void*));
        break;
      case '%':
        out += '%';
        break;
      default:  // unknown, "%C" without digits, "%n", or the end of the format
        out.append(start, static_cast<size_t>(p - start));
        break;
    }
  }
  va_end(ap);
  return out;
}

}  // namespace detail
}  // namespace dirserver

extern "C" int DSvsprintf(size_t size, char* buffer, const char* format, va_list args) {
  if (buffer == nullptr || size == 0) return 0;
  std::string text = dirserver::detail::formatV(format, args);
  // One byte is kept for the terminator, and the result is the count actually written, not the
  // length the full text would need: with size 5, "abcdefg" is stored as "abcd" and 4 is returned.
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

extern "C" int DSsprintf(size_t size, char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = DSvsprintf(size, buffer, format, args);
  va_end(args);
  return n;
}
