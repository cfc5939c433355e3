// Sixteen units at a time: their classes from a byte table (one shuffle
// for the low and one for the high half of each unit's byte); units below
// 0x800 turned into their one- or two-byte forms in 16-bit lanes, eight at a
// time, and packed by one byte shuffle chosen by which lanes take two
// bytes; eight units with one of three bytes built in 32-bit lanes, four at
// a time, and packed the same way.
#include "writer/utf8_run.h"

#include <emmintrin.h>
#include <smmintrin.h>  // SSE4.1: unsigned minimum and maximum, blend
#include <stdint.h>
#include <string.h>
#include <tmmintrin.h>  // SSSE3: the byte shuffle

namespace vantix_writer {

namespace {

// For each pattern of four lanes' lengths (bit k: lane k takes two bytes or
// more, bit 4 + k: three), the shuffle that packs their bytes and the
// packed length.
struct PackTables {
  alignas(16) unsigned char shuffle[256][16];
  unsigned char length[256];
  constexpr PackTables() : shuffle{}, length{} {
    for (int pattern = 0; pattern < 256; ++pattern) {
      int out = 0;
      for (int lane = 0; lane < 4; ++lane) {
        const int bytes = 1 + ((pattern >> lane) & 1) + ((pattern >> (4 + lane)) & 1);
        for (int b = 0; b < bytes; ++b) shuffle[pattern][out++] = static_cast<unsigned char>(4 * lane + b);
      }
      length[pattern] = static_cast<unsigned char>(out);
      for (int k = out; k < 16; ++k) shuffle[pattern][k] = 0x80;  // zero
    }
  }
};
constexpr PackTables kPack;

// For each pattern of eight lanes of 16 bits (bit k: lane k takes two
// bytes, else one), the shuffle that packs their bytes.
struct PairTables {
  alignas(16) unsigned char shuffle[256][16];
  constexpr PairTables() : shuffle{} {
    for (int pattern = 0; pattern < 256; ++pattern) {
      int out = 0;
      for (int lane = 0; lane < 8; ++lane) {
        shuffle[pattern][out++] = static_cast<unsigned char>(2 * lane);
        if ((pattern >> lane) & 1) shuffle[pattern][out++] = static_cast<unsigned char>(2 * lane + 1);
      }
      for (int k = out; k < 16; ++k) shuffle[pattern][k] = 0x80;
    }
  }
};
constexpr PairTables kPairs;

// The ASCII bytes a mode does not take, by low and by high half: a byte is
// refused when the entries of its halves share a bit. Bit 0: controls other
// than tab and line feed; bit 1: controls; bit 2: "&"; bit 3: "<" and ">";
// bit 4: "]"; bit 5: DEL; bit 6: the double quote.
struct ByteClasses {
  alignas(16) unsigned char low[16];
  alignas(16) unsigned char high[16];
  constexpr ByteClasses(bool tabsAndLineFeeds, bool quote) : low{}, high{} {
    for (int k = 0; k < 16; ++k) {
      low[k] = static_cast<unsigned char>((k == 9 || k == 10) ? 0 : 1);
      low[k] |= 2;
    }
    low[0x6] |= 4;
    low[0xC] |= 8;
    low[0xE] |= 8;
    low[0xD] |= 16;
    low[0xF] |= 32;
    if (quote) low[0x2] |= 64;
    high[0] = tabsAndLineFeeds ? 1 : 2;
    high[1] = 2;
    high[2] = quote ? (4 | 64) : 4;
    high[3] = 8;
    high[5] = 16;
    high[7] = 32;
  }
};
constexpr ByteClasses kTextBytes(true, false);
constexpr ByteClasses kAttributeBytes(false, false);
constexpr ByteClasses kQuotedBytes(false, true);

// The forms of four units (32-bit lanes below 0x10000) stored at p; returns
// their length.
__attribute__((target("ssse3,sse4.1,popcnt"))) inline size_t packFour(__m128i u, unsigned char* p) {
  const __m128i mask6 = _mm_set1_epi32(0x3F);
  const __m128i cont = _mm_set1_epi32(0x80);
  const __m128i ge80 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7F));
  const __m128i ge800 = _mm_cmpgt_epi32(u, _mm_set1_epi32(0x7FF));
  const __m128i last = _mm_or_si128(_mm_and_si128(u, mask6), cont);
  const __m128i u6 = _mm_srli_epi32(u, 6);
  const __m128i middle = _mm_or_si128(_mm_and_si128(u6, mask6), cont);
  const __m128i two = _mm_or_si128(_mm_or_si128(u6, _mm_set1_epi32(0xC0)), _mm_slli_epi32(last, 8));
  const __m128i three =
      _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 12), _mm_set1_epi32(0xE0)),
                   _mm_or_si128(_mm_slli_epi32(middle, 8), _mm_slli_epi32(last, 16)));
  const __m128i form =
      _mm_or_si128(_mm_andnot_si128(ge80, u),
                   _mm_or_si128(_mm_and_si128(_mm_andnot_si128(ge800, ge80), two),
                                _mm_and_si128(ge800, three)));
  const int pattern = _mm_movemask_ps(_mm_castsi128_ps(ge80)) |
                      (_mm_movemask_ps(_mm_castsi128_ps(ge800)) << 4);
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kPack.shuffle[pattern]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(form, shuffle));
  return kPack.length[pattern];
}

}  // namespace

bool utf8RunAvailable() {
  static const bool available = __builtin_cpu_supports("ssse3") &&
                                __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt");
  return available;
}

namespace {

// Eight units of which none is 0x800 or more, at p; returns their length.
__attribute__((target("ssse3,sse4.1,popcnt"))) inline size_t packPairs(__m128i u, unsigned wide,
                                                                        unsigned char* p) {
  const __m128i lead = _mm_or_si128(_mm_srli_epi16(u, 6), _mm_set1_epi16(0xC0));
  const __m128i last = _mm_or_si128(_mm_and_si128(u, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
  const __m128i two = _mm_or_si128(lead, _mm_slli_epi16(last, 8));
  const __m128i isWide = _mm_cmpgt_epi16(u, _mm_set1_epi16(0x7F));  // all below 0x800
  const __m128i forms = _mm_blendv_epi8(u, two, isWide);
  const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs.shuffle[wide]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_shuffle_epi8(forms, shuffle));
  return 8 + static_cast<size_t>(__builtin_popcount(wide));
}

// Eight units at p (any below 0x10000); returns their length.
__attribute__((target("ssse3,sse4.1,popcnt"))) inline size_t packEight(__m128i u, unsigned wide,
                                                                        bool three, unsigned char* p) {
  if (!three) return packPairs(u, wide, p);
  const __m128i zero = _mm_setzero_si128();
  const size_t low = packFour(_mm_unpacklo_epi16(u, zero), p);
  return low + packFour(_mm_unpackhi_epi16(u, zero), p + low);
}

}  // namespace

__attribute__((target("ssse3,sse4.1,popcnt"))) size_t utf8Run(const unsigned short* t, size_t n,
                                                               RunMode mode, unsigned char*& p,
                                                               const unsigned char* end,
                                                               bool* blocked) {
  const ByteClasses& classes =
      mode == kRunText ? kTextBytes : mode == kRunAttribute ? kAttributeBytes : kQuotedBytes;
  const __m128i lowTable = _mm_load_si128(reinterpret_cast<const __m128i*>(classes.low));
  const __m128i highTable = _mm_load_si128(reinterpret_cast<const __m128i*>(classes.high));
  const __m128i zero = _mm_setzero_si128();
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i ascii = _mm_set1_epi16(0x80);
  const __m128i three = _mm_set1_epi16(0x800);
  const __m128i surrogateBits = _mm_set1_epi16(static_cast<short>(0xFC00));
  const __m128i highSurrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  size_t i = 0;
  unsigned char* q = p;
  *blocked = false;
  while (i + 8 <= n && end - q >= static_cast<ptrdiff_t>(kRunSlack)) {
    // Sixteen units (or eight and eight zeros, which no mode takes): each
    // as a byte, 0x80 for every unit from 0x80 on.
    const size_t left = n - i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
    const __m128i b =
        left >= 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i + 8)) : zero;
    const __m128i bytes = _mm_packus_epi16(_mm_min_epu16(a, ascii), _mm_min_epu16(b, ascii));
    const __m128i refused =
        _mm_and_si128(_mm_shuffle_epi8(lowTable, bytes),
                      _mm_shuffle_epi8(highTable, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble)));
    const __m128i high =
        _mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(a, surrogateBits), highSurrogate),
                        _mm_cmpeq_epi16(_mm_and_si128(b, surrogateBits), highSurrogate));
    const unsigned taken = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_andnot_si128(high, _mm_cmpeq_epi8(refused, zero))));
    const unsigned wide = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    // Plain ASCII goes the way of two-byte forms too: text changes between
    // the two every few words, and a branch on it would guess wrong often.
    const unsigned from800 = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(_mm_max_epu16(a, three), a),
                        _mm_cmpeq_epi16(_mm_max_epu16(b, three), b))));
    // Both halves' forms (all sixteen written, those kept counted).
    const size_t first = packEight(a, wide & 0xFF, (from800 & 0xFF) != 0, q);
    if (taken == 0xFFFF) {
      q += first + packEight(b, wide >> 8, (from800 >> 8) != 0, q + first);
      i += 16;
      continue;
    }
    if ((taken & 0xFF) == 0xFF) packEight(b, wide >> 8, (from800 >> 8) != 0, q + first);
    // The units before the first one not taken: one byte each, one more
    // from 0x80, one more from 0x800.
    unsigned before = static_cast<unsigned>(__builtin_ctz(~taken));
    if (before >= left) before = static_cast<unsigned>(left);  // the zeros after the end
    const unsigned lanes = (1u << before) - 1;
    q += before + static_cast<unsigned>(__builtin_popcount(wide & lanes) +
                                        __builtin_popcount(from800 & lanes));
    i += before;
    if (i == n) break;
    // "&" and "<" are escaped the same way everywhere.
    if (t[i] == '&') {
      memcpy(q, "&amp;", 5);
      q += 5;
      ++i;
    } else if (t[i] == '<') {
      memcpy(q, "&lt;", 4);
      q += 4;
      ++i;
    } else {
      *blocked = true;
      break;
    }
  }
  p = q;
  return i;
}

}  // namespace vantix_writer
