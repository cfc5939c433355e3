/*
 * Checks the text, memory and conversion functions of plat_ucsfunc.h against tables of inputs and
 * exact results. The U helpers build zero-terminated 16-bit text, and foldOf exposes the case
 * folding, which is otherwise seen only through comparisons. Buffers are filled with guard values
 * first, so a test sees what was written and also what was left alone. The code-page tests depend
 * on the process locale: they set it through LocaleTest, which puts the old one back afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plat_ucsfunc.h"

namespace {

// 16-bit text from a list of units; the terminator is added.
std::vector<unicode> U(std::initializer_list<unsigned> units) {
  std::vector<unicode> v;
  for (unsigned u : units) v.push_back(static_cast<unicode>(u));
  v.push_back(0);
  return v;
}

// The cast to unsigned char stops sign extension: a byte such as 0xE9 would become 0x00E9, not
// 0xFFE9.
std::vector<unicode> U(const char* ascii) {
  std::vector<unicode> v;
  for (const char* p = ascii; *p; ++p) v.push_back(static_cast<unsigned char>(*p));
  v.push_back(0);
  return v;
}

// The fold of one unit, seen through the comparison: fold(c) - fold(0).
unsigned foldOf(unsigned c) {
  // DSuniicmp returns the difference of the first unequal folds. Against empty text the other side
  // is 0, so the result is the fold itself: 0x41 gives 0x61 - 0 = 0x61.
  unicode a[2] = {static_cast<unicode>(c), 0};
  unicode z[1] = {0};
  return static_cast<unsigned>(DSuniicmp(a, z));
}

TEST(UcsGlobals, StartEmpty) {
  EXPECT_EQ(Loadjvm, 0);
  EXPECT_EQ(gjvmptr, nullptr);
}

// --- case folding ---------------------------------------------------------

TEST(UcsFold, KnownRows) {
  // Several rows sit on the edge of a range to catch off-by-one errors: 0x10C5 folds to 0x10F5,
  // while its neighbour 0x10C6 stays. Full-width 0xFF21 goes directly to plain 0x61, not to its
  // full-width small letter 0xFF41.
  struct { unsigned unit, fold; } rows[] = {
      {0x0041, 0x0061}, {0x005A, 0x007A}, {0x0061, 0x0061}, {0x00C0, 0x00E0},
      {0x00DE, 0x00FE}, {0x00D7, 0x00D7}, {0x00DF, 0x00DF}, {0x0178, 0x00FF},
      {0x0130, 0x0069}, {0x0131, 0x0131}, {0x01C4, 0x01C6}, {0x01C5, 0x01C6},
      {0x0386, 0x03AC}, {0x03A3, 0x03C3}, {0x03C2, 0x03C2}, {0x03D2, 0x03C5},
      {0x03D3, 0x03CD}, {0x03D4, 0x03CB}, {0x0401, 0x0451}, {0x0531, 0x0561},
      {0x05D0, 0x05D0},
      // between the tables nothing folds
      {0x0600, 0x0600}, {0x109F, 0x109F}, {0x10C6, 0x10C6}, {0x24B5, 0x24B5},
      {0x24D0, 0x24D0}, {0xFE2F, 0xFE2F}, {0xFFE7, 0xFFE7}, {0xFFFF, 0xFFFF},
      // Georgian and circled Latin capitals
      {0x10A0, 0x10D0}, {0x10C5, 0x10F5}, {0x24B6, 0x24D0}, {0x24CF, 0x24E9},
      // compatibility forms
      {0xFE30, 0x2025}, {0xFE31, 0x2014}, {0xFE35, 0x0028}, {0xFE36, 0x0029},
      {0xFE49, 0x203E}, {0xFE4C, 0x203E}, {0xFE50, 0x002C}, {0xFE70, 0x064B},
      {0xFE7F, 0x0652}, {0xFE80, 0x0621}, {0xFEFF, 0xFEFE}, {0xFF00, 0xFE00},
      {0xFF10, 0x0030}, {0xFF21, 0x0061}, {0xFF41, 0x0061}, {0xFF61, 0x3002},
      {0xFF71, 0x30A2}, {0xFF9E, 0x309B}, {0xFF9F, 0x309C}, {0xFFA0, 0x3164},
      {0xFFA1, 0x3131}, {0xFFE0, 0x00A2}, {0xFFE6, 0x20A9},
      {0xFE47, 0xFE47}, {0xFE48, 0xFE48}, {0xFEF5, 0xFEF5}, {0xFEFC, 0xFEFC},
      {0xFF5F, 0xFF5F}, {0xFF60, 0xFF60},
  };
  for (const auto& r : rows) EXPECT_EQ(foldOf(r.unit), r.fold) << std::hex << r.unit;
}

TEST(UcsFold, KeptCapitalsAndCounts) {
  // These units must come back unchanged, although many are capitals that have a small letter in
  // Unicode. Giving them a fold would change comparison results.
  std::vector<unsigned> kept = {0x01A6, 0x01F1, 0x01F2, 0x01F4, 0x0370, 0x0372, 0x0376,
                                0x037F, 0x03CF, 0x03D8, 0x03F4, 0x03F7, 0x03F9, 0x03FA,
                                0x03FD, 0x03FE, 0x03FF, 0x0400, 0x040D, 0x04C0, 0x04CD};
  for (unsigned c = 0x01F6; c <= 0x024F; ++c) kept.push_back(c);
  // Capitals hold the even places in these two runs, hence the step of 2.
  for (unsigned c = 0x048A; c <= 0x048E; c += 2) kept.push_back(c);
  for (unsigned c = 0x04D0; c <= 0x052E; c += 2) kept.push_back(c);
  for (unsigned c : kept) EXPECT_EQ(foldOf(c), c) << std::hex << c;

  // The totals guard units that no row names: one fold gained or lost shifts the count.
  int changed = 0;
  for (unsigned c = 1; c <= 0x05FF; ++c) changed += foldOf(c) != c;
  EXPECT_EQ(changed, 355);

  // The range holds 439 units, so 36 unchanged means that 403 of them fold.
  int stays = 0;
  for (unsigned c = 0xFE30; c <= 0xFFE6; ++c) stays += foldOf(c) == c;
  EXPECT_EQ(stays, 36);

  // Both alphabets fold by a fixed distance, for example 0x24B6 + 26 = 0x24D0.
  for (unsigned c = 0x10A0; c <= 0x10C5; ++c) EXPECT_EQ(foldOf(c), c + 0x30);
  for (unsigned c = 0x24B6; c <= 0x24CF; ++c) EXPECT_EQ(foldOf(c), c + 26);
}

TEST(UcsFold, CaseInsensitiveCompare) {
  // The result is the difference of the folds where the texts first differ, not just a sign. For
  // "a" against "ab" the terminator meets 'b', giving 0 - 0x62. 0x01F1 has no fold, so it differs
  // from 0x01F3 by -2.
  struct { std::vector<unicode> a, b; int want; } rows[] = {
      {U("ABC"), U("abc"), 0},
      {U({0xFF21}), U({0x0061}), 0},
      {U({0x0130}), U({0x0069}), 0},
      {U({0x0130}), U({0x0049}), 0},
      {U({0x01F1}), U({0x01F3}), 0x01F1 - 0x01F3},
      {U("a"), U("ab"), -0x62},
      {U("ab"), U("a"), 0x62},
      {U(""), U(""), 0},
      {U({0xFFFF}), U("A"), 0xFFFF - 0x61},  // folds compare unsigned
  };
  for (const auto& r : rows) EXPECT_EQ(DSuniicmp(r.a.data(), r.b.data()), r.want);

  // len limits how many units are compared. "abX" and "ABY" are equal over 2 units; the third
  // gives 'x' - 'y' = -1.
  struct { std::vector<unicode> a, b; size_t len; int want; } nrows[] = {
      {U("abc"), U("xyz"), 0, 0},
      {U("abX"), U("ABY"), 2, 0},
      {U("abX"), U("ABY"), 3, 'x' - 'y'},
      {U("ab"), U("AB"), 10, 0},   // stops at the common terminator
      {U("a"), U("ab"), 5, -0x62},
  };
  for (const auto& r : nrows) EXPECT_EQ(DSuninicmp(r.a.data(), r.b.data(), r.len), r.want);
}

// --- 16-bit text ------------------------------------------------------------

TEST(UcsText, LengthsSizesAndCompare) {
  // Lengths count units without the terminator, sizes count bytes with it: "abc" takes (3 + 1) * 2
  // = 8 bytes and empty text 2. Only a null pointer has size 0.
  auto abc = U("abc"), empty = U("");
  EXPECT_EQ(DSunilen(abc.data()), 3u);
  EXPECT_EQ(DSunilen(empty.data()), 0u);
  EXPECT_EQ(DSuninlen(abc.data(), 2), 2u);
  EXPECT_EQ(DSuninlen(abc.data(), 9), 3u);
  EXPECT_EQ(DSunisize(abc.data()), 8u);
  EXPECT_EQ(DSunisize(empty.data()), 2u);
  EXPECT_EQ(DSunisize(nullptr), 0u);

  // Units compare as unsigned, so 0xFFFF sorts above 'A'. The temporary vectors live until the end
  // of the full expression, which covers the call.
  EXPECT_GT(DSunicmp(U({0xFFFF}).data(), U("A").data()), 0);
  EXPECT_EQ(DSunicmp(abc.data(), U("abc").data()), 0);
  EXPECT_EQ(DSunicmp(U("ab").data(), abc.data()), -'c');
  EXPECT_EQ(DSunicmp(U("ABC").data(), abc.data()), 'A' - 'a');
}

TEST(UcsText, CopyAndCatLimits) {
  const unicode G = 0x2A2A;  // guard unit: must survive where nothing is written
  auto src = U("abc");
  // want describes the whole buffer, so writes past the copied text show up too. The n = 5 row
  // sets this apart from the standard wcsncpy, which would also zero the last unit.
  struct { int n; std::vector<unicode> want; } rows[] = {
      {3, {'a', 'b', 'c', G, G}},  // n == length: no terminator
      {4, {'a', 'b', 'c', 0, G}},  // n > length: terminator, no padding
      {5, {'a', 'b', 'c', 0, G}},
      {2, {'a', 'b', G, G, G}},
      {0, {G, G, G, G, G}},
      {-1, {G, G, G, G, G}},
  };
  for (const auto& r : rows) {
    std::vector<unicode> d(5, G), e(5, G);
    EXPECT_EQ(DSunincpy(d.data(), src.data(), r.n), d.data());
    EXPECT_EQ(d, r.want) << "n=" << r.n;
    EXPECT_EQ(px_wcsncpy(e.data(), src.data(), r.n), e.data());
    EXPECT_EQ(e, r.want) << "n=" << r.n;
  }

  // n limits the units taken from the source, and the terminator comes on top. With n = 2, one
  // existing unit plus two copied plus the terminator needs room for 4. Zero or a negative n
  // changes nothing.
  struct { int n; std::vector<unicode> want; } cat[] = {
      {0, {'x', 0, G, G, G, G}},
      {-3, {'x', 0, G, G, G, G}},
      {2, {'x', 'a', 'b', 0, G, G}},
      {3, {'x', 'a', 'b', 'c', 0, G}},
      {9, {'x', 'a', 'b', 'c', 0, G}},
  };
  for (const auto& r : cat) {
    std::vector<unicode> d = {'x', 0, G, G, G, G};
    EXPECT_EQ(DSunincat(d.data(), src.data(), r.n), d.data());
    EXPECT_EQ(d, r.want) << "n=" << r.n;
  }

  // A null source leaves the destination untouched and still returns it.
  std::vector<unicode> d(6, G);
  EXPECT_EQ(DSunicpy(d.data(), nullptr), d.data());
  EXPECT_EQ(d, std::vector<unicode>(6, G));
  // The copy has to come before the append: until then the buffer is all guard units and has no
  // terminator marking where to append.
  DSunicpy(d.data(), U("x").data());
  DSunicat(d.data(), src.data());
  EXPECT_EQ(d, (std::vector<unicode>{'x', 'a', 'b', 'c', 0, G}));
}

TEST(UcsText, FindUnitAndSubtext) {
  auto s = U({'a', 0xFFFF, 'b', 'a', 0});
  const unicode* p = s.data();
  // The value is compared as a full int, not cut to 16 bits: -1 does not find 0xFFFF, and 0x10061
  // does not find 'a'. Searching for 0 gives the first terminator.
  struct { int c; const unicode* want; } chr[] = {
      {'a', p},        {0xFFFF, p + 1}, {'b', p + 2},      {0, p + 4},
      {'z', nullptr},  {-1, nullptr},   {0x10061, nullptr},
  };
  for (const auto& r : chr) EXPECT_EQ(DSunichr(p, r.c), r.want) << r.c;

  auto hay = U("aaabaab");
  const unicode* h = hay.data();
  // "aab" tests restarting after a partial match: it fails at index 0 on the third unit and must
  // then be tried at index 1. Empty search text finds nothing, unlike strstr, which would return
  // the start.
  struct { std::vector<unicode> srch; const unicode* want; } idx[] = {
      {U("aab"), h + 1}, {U("a"), h}, {U("baab"), h + 3}, {U("b"), h + 3},
      {U("abb"), nullptr}, {U("aaabaabx"), nullptr}, {U(""), nullptr},
  };
  for (const auto& r : idx) EXPECT_EQ(DSuniindex(h, r.srch.data()), r.want);
  EXPECT_EQ(DSuniindex(nullptr, U("a").data()), nullptr);
  EXPECT_EQ(DSuniindex(h, nullptr), nullptr);
  EXPECT_EQ(DSuniindex(U("").data(), U("a").data()), nullptr);
}

// --- narrow text and memory -------------------------------------------------

TEST(UcsNarrow, SignedByteRules) {
  // Bytes count as signed here: 0xE9 is 233 - 256 = -23. The searched value is not narrowed, so
  // 233 finds nothing while -23 finds the byte.
  const char s[] = "a\xE9z";
  EXPECT_EQ(DSstrchr(s, 0xE9), nullptr);
  EXPECT_EQ(DSstrchr(s, -23), s + 1);
  EXPECT_EQ(DSstrchr(s, 'z'), s + 2);
  EXPECT_EQ(DSstrchr(s, 0), s + 3);
  EXPECT_EQ(DSstrchr(s, 'q'), nullptr);

  // The argument is first cut to a signed byte: 0x161 becomes 0x61, which is 'a', and 0x80 becomes
  // -128. Only ASCII letters change case.
  struct { int c, up, low; } cases[] = {
      {'a', 'A', 'a'}, {'A', 'A', 'a'}, {'z', 'Z', 'z'}, {'@', '@', '@'},
      {0xE9, -23, -23}, {0x161, 'A', 'a'}, {-1, -1, -1}, {0x80, -128, -128},
  };
  for (const auto& r : cases) {
    EXPECT_EQ(DStoupper(r.c), r.up) << r.c;
    EXPECT_EQ(DStolower(r.c), r.low) << r.c;
  }

  EXPECT_EQ(DSstrcmp("abc", "abc"), 0);
  EXPECT_EQ(DSstrcmp("ab", "abc"), -'c');
  EXPECT_EQ(DSstrcmp("\xE9", "a"), -23 - 'a');  // 0xE9 sorts below ASCII
  EXPECT_EQ(DSstricmp("HeLLo", "hello"), 0);
  EXPECT_EQ(DSstricmp("a", "B"), 'A' - 'B');
  EXPECT_EQ(DSstricmp("\xE9", "\xC9"), -23 - -55);  // only ASCII folds
  EXPECT_EQ(DSmemcmp("ab\xE9", "ab\x01", 3), -23 - 1);
  EXPECT_EQ(DSmemcmp("abX", "abY", 2), 0);
  // Memory comparison does not stop at a zero byte. Four bytes are equal apart from case; the
  // fifth, beyond the zero, makes the difference.
  EXPECT_EQ(DSmemicmp("aBc\0x", "AbC\0y", 4), 0);
  EXPECT_EQ(DSmemicmp("aBc\0x", "AbC\0y", 5), 'X' - 'Y');

  // The space after \xE9 ends the hex escape; without it the 9 would be read as another hex digit.
  char buf[] = "mIx\xE9 9z";
  EXPECT_EQ(DSstrupr(buf), buf);
  EXPECT_STREQ(buf, "MIX\xE9 9Z");
  EXPECT_EQ(DSstrlen(buf), 7u);
  EXPECT_EQ(DSstrnlen(buf, 3), 3u);
  EXPECT_EQ(DSstrnlen(buf, 30), 7u);
  // Seven characters and the terminator fill this buffer exactly.
  char copy[8];
  EXPECT_EQ(DSstrcpy(copy, buf), copy);
  EXPECT_STREQ(copy, buf);

  unsigned char m[4] = {1, 2, 3, 4};
  // Only the low byte of 0x1AB is stored. The bytes on either side show that exactly two were
  // written.
  EXPECT_EQ(DSmemset(m + 1, 0x1AB, 2), m + 1);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[1], 0xAB);
  EXPECT_EQ(m[2], 0xAB);
  EXPECT_EQ(m[3], 4);
}

TEST(UcsNarrow, MoveAndCopyOverlap) {
  // Copying forwards here would read bytes already overwritten and give "abababah", so this move
  // has to work from the end.
  char a[] = "abcdefgh";
  EXPECT_EQ(DSmemmove(a + 2, a, 5), a + 2);  // destination after source
  EXPECT_STREQ(a, "ababcdeh");
  // With the destination in front, the order is reversed: the copy has to run from the start.
  char b[] = "abcdefgh";
  EXPECT_EQ(DSmemmove(b, b + 2, 5), b);  // destination before source
  EXPECT_STREQ(b, "cdefgfgh");
  char c[] = "abcdefgh";
  DSmemmove(c + 2, c + 2, 3);
  EXPECT_STREQ(c, "abcdefgh");
  char d[] = "abcdefgh";
  // Unlike DSmemmove, this copy runs forwards one byte at a time, so each step reads the byte just
  // written. Copying all four at once would give "aabcdfgh" instead.
  EXPECT_EQ(DSmemcpy(d + 1, d, 4), d + 1);  // forwards: the first byte repeats
  EXPECT_STREQ(d, "aaaaafgh");
  char e[4] = "xyz";
  DSmemcpy(e, "abc", 0);
  EXPECT_STREQ(e, "xyz");
}

TEST(UcsNarrow, FindIds) {
  const uint32 ids[] = {7, 7, 9, 7};
  // find is the index of the first equal entry and nonFind that of the first different one, or -1
  // if there is none. With a count of 2 only 7, 7 is seen, so no entry differs from 7. Zero and
  // negative counts act as an empty list.
  struct { uint32 id; int count, find, nonFind; } rows[] = {
      {7, 4, 0, 2}, {9, 4, 2, 0}, {5, 4, -1, 0},
      {7, 2, 0, -1}, {9, 2, -1, 0}, {7, 0, -1, -1}, {7, -3, -1, -1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(FindID(r.id, ids, r.count), r.find) << r.id << "/" << r.count;
    EXPECT_EQ(FindNonID(r.id, ids, r.count), r.nonFind) << r.id << "/" << r.count;
  }
}

// --- UTF-8 decoding ---------------------------------------------------------

TEST(UcsUtf8, DecodeOneSequence) {
  // ret is the number of bytes used, or -1. A zero byte is a character of length 1, not an error.
  // E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. The 0xFE row carries six continuation bytes, so
  // running out of input is not why it is refused.
  struct { std::vector<unsigned char> in; int ret; unsigned unit; } rows[] = {
      {{'A', 0}, 1, 'A'},
      {{0, 0}, 1, 0},
      {{0x7F, 0}, 1, 0x7F},
      {{0xC3, 0xA9, 0}, 2, 0xE9},
      {{0xDF, 0xBF, 0}, 2, 0x7FF},
      {{0xE2, 0x82, 0xAC, 0}, 3, 0x20AC},
      {{0xEF, 0xBF, 0xBF, 0}, 3, 0xFFFF},
      {{0xF0, 0x9F, 0x98, 0x80, 0}, 4, 0xF600},  // beyond U+FFFF: low 16 bits
      {{0xC0, 0x80, 0}, -1, 0},                  // overlong
      {{0xC1, 0xBF, 0}, -1, 0},
      {{0xE0, 0x9F, 0xBF, 0}, -1, 0},
      {{0xF0, 0x8F, 0xBF, 0xBF, 0}, -1, 0},
      {{0xC3, 0x41, 0}, -1, 0},  // bad continuation
      {{0xE2, 0x82, 0}, -1, 0},  // cut short by the terminator
      {{0x80, 0}, -1, 0},        // stray continuation byte
      {{0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0}, -1, 0},
      {{0xFF, 0}, -1, 0},
  };
  for (const auto& r : rows) {
    // The marker value shows that a refused sequence leaves the output unit unwritten.
    unicode u = 0x5A5A;
    EXPECT_EQ(utf2uni(&u, r.in.data()), r.ret) << std::hex << unsigned(r.in[0]);
    EXPECT_EQ(u, r.ret > 0 ? r.unit : 0x5A5A) << std::hex << unsigned(r.in[0]);
  }
  unicode u = 0x5A5A;
  EXPECT_EQ(utf2uni(&u, nullptr), 0);
  EXPECT_EQ(u, 0x5A5A);
}

// --- code-page conversions ----------------------------------------------------

// Runs a test in the given locale and restores the previous one afterwards.
class LocaleTest : public ::testing::Test {
 protected:
  void use(const char* name) {
    // setlocale with a null name only asks for the current locale. The answer is copied because a
    // later setlocale call may overwrite the returned text.
    const char* cur = setlocale(LC_ALL, nullptr);
    saved_ = cur ? cur : "C";
    if (setlocale(LC_ALL, name) == nullptr) GTEST_SKIP() << name << " is not available";
  }
  void TearDown() override {
    // An empty saved_ means use() was not called, so there is nothing to restore. The locale is
    // process-wide and would otherwise carry over into later tests.
    if (!saved_.empty()) setlocale(LC_ALL, saved_.c_str());
  }
  std::string saved_;
};

const char kGuard = '#';

using CLocale = LocaleTest;

// CLocale and Utf8Locale are aliases of the same fixture, so the call to use() sets the locale,
// not the fixture's name.
TEST_F(CLocale, AsciiOnly) {
  use("C");
  char b[8];
  memset(b, kGuard, sizeof b);
  EXPECT_EQ(uni2loc(b, 'A'), 1);
  EXPECT_EQ(b[0], 'A');
  for (unsigned u : {0x80u, 0xE9u, 0xFFu, 0x20ACu, 0xD800u}) {
    EXPECT_EQ(uni2loc(b, static_cast<unicode>(u)), -1) << std::hex << u;
  }

  memset(b, kGuard, sizeof b);
  // The terminator is written beyond the n counted bytes, so the buffer needs n + 1. Even n = 0
  // writes one, as checked further down.
  EXPECT_EQ(unis2locs(b, U("abcde").data(), 3), 3);
  EXPECT_EQ(std::string(b, 5), std::string("abc\0#", 5));

  memset(b, kGuard, sizeof b);
  EXPECT_EQ(unis2locs(b, U({'a', 'b', 0xE9, 'c'}).data(), 8), -1);
  EXPECT_EQ(std::string(b, 3), "ab#");  // converted part stays, unterminated

  memset(b, kGuard, sizeof b);
  EXPECT_EQ(unis2locs(b, U("ab").data(), 0), 0);
  EXPECT_EQ(b[0], '\0');
  EXPECT_EQ(b[1], kGuard);

  unicode w[8];
  std::fill(w, w + 8, 0x2A2A);
  EXPECT_EQ(locs2unis(w, "abcde", 3), 3);
  EXPECT_EQ(std::vector<unicode>(w, w + 5), (std::vector<unicode>{'a', 'b', 'c', 0, 0x2A2A}));
  EXPECT_EQ(locs2unis(w, "ab\xE9", 8), -1);
  EXPECT_EQ(locs2unis(w, "x", -1), 0);

  unicode u = 0x2A2A;
  EXPECT_EQ(loc2uni(&u, "Q"), 1);
  EXPECT_EQ(u, 'Q');
  EXPECT_EQ(loc2uni(&u, "\xE9"), -1);
  // Empty text yields 0 and leaves the unit alone, so it still holds the 'Q' from the earlier
  // call.
  EXPECT_EQ(loc2uni(&u, ""), 0);
  EXPECT_EQ(u, 'Q');
}

using Utf8Locale = LocaleTest;

TEST_F(Utf8Locale, ToLocal) {
  use("C.UTF-8");
  // n counts bytes, and the terminator is written only if the total stays within n. With n = 4 the
  // second euro sign starts at byte 3, making 6 bytes and no terminator; with n = 6 the same text
  // is terminated. The explicit length of 8 keeps zero bytes inside the expected strings.
  struct { std::vector<unicode> in; int n, ret; std::string out; } rows[] = {
      // n is tested before each character: the last one may run past it
      {U({0x20AC, 0x20AC}), 4, 6, "\xE2\x82\xAC\xE2\x82\xAC##"},
      {U({0x20AC, 0x20AC}), 6, 6, std::string("\xE2\x82\xAC\xE2\x82\xAC\0#", 8)},
      {U({0xE9, 'a'}), 8, 3, std::string("\xC3\xA9" "a\0####", 8)},
      // a surrogate pair is one character
      {U({0xD83D, 0xDE00}), 8, 4, std::string("\xF0\x9F\x98\x80\0###", 8)},
      {U({'a', 0xD83D, 0xDE00}), 1, 1, std::string("a\0######", 8)},
      // a lone surrogate has no form
      {U({'a', 0xD83D, 'b'}), 8, -1, "a#######"},
      {U({'a', 0xD83D}), 8, -1, "a#######"},
      {U({0xDE00, 0xD83D}), 8, -1, "########"},
  };
  for (const auto& r : rows) {
    char b[8];
    memset(b, kGuard, sizeof b);
    EXPECT_EQ(unis2locs(b, r.in.data(), r.n), r.ret);
    EXPECT_EQ(std::string(b, 8), r.out);
    memset(b, kGuard, sizeof b);
    EXPECT_EQ(px_wcstombs(b, r.in.data(), r.n), r.ret);
    EXPECT_EQ(std::string(b, 8), r.out);
    memset(b, kGuard, sizeof b);
    // The '?' passed here never replaces a lone surrogate: those rows still return -1 with the
    // same bytes as the other two functions.
    EXPECT_EQ(UniToLocal(1, 2, '?', '\\', r.in.data(), r.n, b), r.ret);
    EXPECT_EQ(std::string(b, 8), r.out);
  }

  char b[8];
  EXPECT_EQ(uni2loc(b, 0xE9), 2);
  EXPECT_EQ(std::string(b, 2), "\xC3\xA9");
  // A single unit cannot carry a surrogate pair, so half of one is refused.
  EXPECT_EQ(uni2loc(b, 0xDE00), -1);
}

TEST_F(Utf8Locale, FromLocal) {
  use("C.UTF-8");
  const unicode G = 0x2A2A;
  // n counts 16-bit units, and the terminator again needs one more. U+1F600 less 0x10000 is
  // 0xF600; its upper bits give 0xD800 + 0x3D = 0xD83D and its low ten bits 0xDC00 + 0x200 =
  // 0xDE00. Failing rows keep the units converted so far, without a terminator. Literals are split
  // before "b" because it would be read as a hex digit.
  struct { const char* in; int n, ret; std::vector<unicode> out; } rows[] = {
      {"a\xC3\xA9\xE2\x82\xAC", 8, 3, {'a', 0xE9, 0x20AC, 0, G, G}},
      {"a\xC3\xA9\xE2\x82\xAC", 2, 2, {'a', 0xE9, 0, G, G, G}},
      // beyond U+FFFF: a surrogate pair, two units
      {"\xF0\x9F\x98\x80" "b", 8, 3, {0xD83D, 0xDE00, 'b', 0, G, G}},
      {"\xF0\x9F\x98\x80", 2, 2, {0xD83D, 0xDE00, 0, G, G, G}},
      // only one unit of room left: stop before the pair
      {"a\xF0\x9F\x98\x80", 2, 1, {'a', 0, G, G, G, G}},
      {"\xF0\x9F\x98\x80", 1, 0, {0, G, G, G, G, G}},
      // invalid or cut-off sequences; encoded surrogates are invalid too
      {"a\xC3", 8, -1, {'a', G, G, G, G, G}},
      {"a\xE2\x82" "b", 8, -1, {'a', G, G, G, G, G}},
      {"\xED\xA0\x80", 8, -1, {G, G, G, G, G, G}},
      {"\xC0\x80", 8, -1, {G, G, G, G, G, G}},
  };
  for (const auto& r : rows) {
    std::vector<unicode> w(6, G), x(6, G);
    EXPECT_EQ(locs2unis(w.data(), r.in, r.n), r.ret) << r.in;
    EXPECT_EQ(w, r.out) << r.in;
    EXPECT_EQ(px_mbstowcs(x.data(), r.in, r.n), r.ret) << r.in;
    EXPECT_EQ(x, r.out) << r.in;
  }

  unicode u = G;
  // The result counts the bytes of the first character only, so the 'z' is not included. The
  // failing call below leaves the unit as it was.
  EXPECT_EQ(loc2uni(&u, "\xC3\xA9z"), 2);
  EXPECT_EQ(u, 0xE9);
  EXPECT_EQ(loc2uni(&u, "\xE2\x82"), -1);  // cut off by the terminator
  EXPECT_EQ(u, 0xE9);
}

}  // namespace
