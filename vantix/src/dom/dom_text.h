// Small helpers on 16-bit text shared by the DOM sources.
#ifndef VANTIX_SRC_DOM_DOM_TEXT_H
#define VANTIX_SRC_DOM_DOM_TEXT_H

#include <emmintrin.h>  // SSE2: part of every x86-64 processor
#include <limits.h>
#include <stddef.h>

#include "platform/plat_ucsfunc.h"

namespace vantix {
namespace domtext {

// A fixed 16-bit text built at compile time from a char16_t literal.
template <size_t N>
struct Fixed {
  unicode s[N];
  constexpr Fixed(const char16_t (&a)[N]) : s{} {
    for (size_t i = 0; i < N; ++i) s[i] = static_cast<unicode>(a[i]);
  }
  constexpr operator const unicode*() const { return s; }
};

// Units before the terminator; 0 for null.
inline size_t length(const unicode* s) { return s ? DSunilen(s) : 0; }

// Units of s before a terminator, reading at most max units and nothing
// after the terminator (s need not be terminated within max units, and a
// terminated s may be shorter than max).
inline size_t boundedLength(const unicode* s, size_t max) {
  size_t i = 0;
  while (i < max && s[i]) ++i;
  return i;
}

// Units of s before a terminator within its first n units, every one of
// which can be read: eight at a time.
inline size_t readableLength(const unicode* s, size_t n) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    int zeros = _mm_movemask_epi8(_mm_cmpeq_epi16(units, zero));
    if (zeros) return i + (static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(zeros))) >> 1);
  }
  while (i < n && s[i]) ++i;
  return i;
}

// Exact equality; a null text equals only a null text.
inline bool same(const unicode* a, const unicode* b) {
  if (!a || !b) return a == b;
  return DSunicmp(a, b) == 0;
}

// A length clamped to what an int result can report.
inline int toInt(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

}  // namespace domtext
}  // namespace vantix

#endif
