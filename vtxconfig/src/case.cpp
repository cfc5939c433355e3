// strtoupper and strtolower: case changes of local text through wide
// characters.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "du.h"

namespace {

// Changes case by a round trip through wide characters under the current C locale, so the caller's
// setlocale decides which bytes convert.
constexpr size_t kMaxWide = 257;

int changeCase(char* dst, size_t max, const char* src, wint_t (*change)(wint_t)) {
  wchar_t wide[kMaxWide + 1];
  size_t n = std::mbstowcs(wide, src, kMaxWide + 1);
  // 258 characters would fill the array with no terminator, so that count is refused.
  if (n == static_cast<size_t>(-1) || n > kMaxWide) return -1;  // bad sequence, or too long
  for (size_t i = 0; i < n; ++i) wide[i] = static_cast<wchar_t>(change(static_cast<wint_t>(wide[i])));
  // Measuring first leaves dst untouched on failure; src is already read, so both may be one
  // buffer.
  size_t need = std::wcstombs(nullptr, wide, 0);
  if (need == static_cast<size_t>(-1) || need + 1 > max) return -1;
  std::wcstombs(dst, wide, need + 1);
  return 0;
}

}  // namespace

int strtoupper(char* dst, size_t max, const char* src) { return changeCase(dst, max, src, towupper); }

int strtolower(char* dst, size_t max, const char* src) { return changeCase(dst, max, src, towlower); }
