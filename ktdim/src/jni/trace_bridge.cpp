// Texts to the server's trace, cut into pieces it takes.
#include "jni/trace_bridge.h"

#include <string.h>

#include <string>

#include "dirapi/trace.h"
#include "trace/kt_trace.h"

namespace {

// The length of a colour mark at the start of text[0..n), or 0 for none.
size_t colourMarkLength(const char* text, size_t n) {
  if (n == 0 || text[0] != '%') return 0;
  bool dot = false, digit = false;
  for (size_t i = 1; i < n; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      // For example, "%12C" and "%.5C" both give 4, but "%C" gives 0 for want of a digit.
      return c == 'C' && digit ? i + 1 : 0;
    }
  }
  return 0;
}

}  // namespace

void ktdim::traceBytes(char* text, bool isError) {
  std::string format = isError ? "%12CError: %s" : "%3C%s";
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[--n] = 0;
  if (n > 0 && text[n - 1] == '\r') text[--n] = 0;
  char* rest = text;
  if (const size_t mark = colourMarkLength(text, n)) {
    format.assign(text, mark);
    // The mark ends at its C, so no conversion from the rest of the text can enter the format.
    format += "%s";
    rest += mark;
    n -= mark;
  }
  // 4000 bytes without a line feed at a cut go as 1800, 1800 and 400.
  while (n > kTracePieceBytes) {
    const char saved = rest[kTracePieceBytes];
    rest[kTracePieceBytes] = 0;
    KTTrace(DDS_TRACE_ENGINE, format.c_str(), rest);
    rest[kTracePieceBytes] = saved;
    // With a line feed at offset 1800 the step is 1801, so the next piece does not begin with that
    // line feed.
    const size_t step = kTracePieceBytes + (saved == '\n' ? 1 : 0);
    rest += step;
    n -= step;
  }
  if (n > 0) KTTrace(DDS_TRACE_ENGINE, format.c_str(), rest);
}
