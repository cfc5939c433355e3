// The code-page routines libvantix binds to in its host: in the server they
// come from the module, over the server's conversions (which answer 0 for
// success). Callers give a limit that does not count the terminator, and
// buffers with room for it, so the server's room is the limit plus one.
#include <climits>
#include <cstring>

#include "dirapi/text.h"
#include "ktdim/ktdim.h"

extern "C" int px_wcstombs(char* s, const unicode* wcstr, int count) {
  if (s == nullptr || wcstr == nullptr || count < 0 || count == INT_MAX) return -1;
  if (UniToLocal(0, 0, DefaultLocalNoMap, 0, wcstr, count + 1, s) != 0) return -1;
  return static_cast<int>(strnlen(s, static_cast<size_t>(count)));
}

extern "C" int px_mbstowcs(unicode* wcstr, const char* mbstr, int count) {
  if (wcstr == nullptr || mbstr == nullptr || count < 0 || count >= INT_MAX / 2) return -1;
  if (UniFromLocal(0, 0, 0, 0, mbstr, (count + 1) * 2, wcstr) != 0) return -1;
  return static_cast<int>(DSuninlen(wcstr, static_cast<size_t>(count)));
}

extern "C" unicode* px_wcsncpy(unicode* strDest, const unicode* strSource, int count) {
  if (count <= 0) return strDest;
  int i = 0;
  for (; i < count && strSource[i] != 0; ++i) strDest[i] = strSource[i];
  for (; i < count; ++i) strDest[i] = 0;
  return strDest + count;
}
