/*
 * Checks how 8-bit strings (tcstring, kcstring) and 16-bit strings (tustring, kustring) carry a
 * case-sensitivity flag, compare, act as container keys and convert between unit widths. Most
 * tests loop over a table, and narrow turns its 16-bit text into 8-bit so that one row drives both
 * widths. Plain strings obey the left operand's flag alone, while key strings fold case as soon as
 * either side ignores it; the two comparison tables show the difference. Tests whose results
 * depend on the locale hold a ScopedLocale, which changes process-wide state and puts it back at
 * scope end.
 */
#include "vantix/tstring.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "str/test_text.h"

namespace {

// A tustring is cast to a const reference of this type further down, which selects the overloads
// that see no flag.
typedef std::basic_string<unsigned short> ustd;

// The flag has to survive the return by value; the copy rows in the flag table check the same
// property.
tcstring ignoring(const char* text) {
  tcstring s(text);
  s.setCaseSensitive(false);
  return s;
}

tustring ignoring(const ustd& text) {
  tustring s(text);
  s.setCaseSensitive(false);
  return s;
}

// ---- flags: which constructors and assignments carry the ignore-case bit ----

struct FlagCase {
  const char* what;
  // Run only when the loop calls it, so each row builds fresh objects and no flag leaks from one
  // row to the next.
  std::function<bool()> caseSensitiveAfter;
  bool expected;
};

// A source with a flag hands it over, on copy and on assignment. A source without one
// (std::string, raw pointer, base string) gives a case-sensitive string on construction and leaves
// the target's flag alone on assignment. So an ignoring string assigned tcstring("a") turns
// case-sensitive, but assigned "a" it goes on ignoring case.
TEST(StringFlags, ConstructionAndAssignment) {
  // Must outlive the table: the lambdas capture it by reference and read it later, in the loop.
  const ustd wName = W(u"Name");
  const FlagCase cases[] = {
      {"tc default", [] { return tcstring().isCaseSensitive(); }, true},
      {"tc copy of ignoring", [] { const tcstring src = ignoring("a"); tcstring s(src); return s.isCaseSensitive(); }, false},
      {"tc from std::string", [] { return tcstring(std::string("a")).isCaseSensitive(); }, true},
      {"tc from char*", [] { return tcstring("a").isCaseSensitive(); }, true},
      {"tc from 16-bit", [&] { return tcstring(wName.c_str()).isCaseSensitive(); }, true},
      {"tc = ignoring tc",
       [] { const tcstring src = ignoring("a"); tcstring s; s = src; return s.isCaseSensitive(); }, false},
      {"tc = case-sensitive tc onto ignoring",
       [] { tcstring s = ignoring("x"); s = tcstring("a"); return s.isCaseSensitive(); }, true},
      {"ignoring tc = std::string",
       [] { tcstring s = ignoring("x"); s = std::string("a"); return s.isCaseSensitive(); }, false},
      {"ignoring tc = char*",
       [] { tcstring s = ignoring("x"); s = "a"; return s.isCaseSensitive(); }, false},
      {"ignoring tc = 16-bit",
       [&] { tcstring s = ignoring("x"); s = wName.c_str(); return s.isCaseSensitive(); }, false},
      {"tu default", [] { return tustring().isCaseSensitive(); }, true},
      {"tu copy of ignoring",
       [&] { const tustring src = ignoring(wName); tustring s(src); return s.isCaseSensitive(); }, false},
      {"tu from base", [&] { return tustring(wName).isCaseSensitive(); }, true},
      {"tu from 16-bit", [&] { return tustring(wName.c_str()).isCaseSensitive(); }, true},
      {"tu from char*", [] { return tustring("a").isCaseSensitive(); }, true},
      {"tu = ignoring tu",
       [&] { const tustring src = ignoring(wName); tustring s; s = src; return s.isCaseSensitive(); }, false},
      {"ignoring tu = base",
       [&] { tustring s = ignoring(wName); s = wName; return s.isCaseSensitive(); }, false},
      {"ignoring tu = 16-bit",
       [&] { tustring s = ignoring(wName); s = wName.c_str(); return s.isCaseSensitive(); }, false},
      {"ignoring tu = char*",
       [&] { tustring s = ignoring(wName); s = "a"; return s.isCaseSensitive(); }, false},
      {"kc from ignoring tc", [] { return kcstring(ignoring("a")).isCaseSensitive(); }, false},
      {"kc copy of ignoring kc",
       [] { kcstring k(ignoring("a")); kcstring c(k); return c.isCaseSensitive(); }, false},
      {"kc from std::string", [] { return kcstring(std::string("a")).isCaseSensitive(); }, true},
      {"kc from char*", [] { return kcstring("a").isCaseSensitive(); }, true},
      {"kc = ignoring tc",
       [] { kcstring k; k = ignoring("a"); return k.isCaseSensitive(); }, false},
      {"ku from ignoring tu", [&] { return kustring(ignoring(wName)).isCaseSensitive(); }, false},
      {"ku from base", [&] { return kustring(wName).isCaseSensitive(); }, true},
      {"ku from 16-bit", [&] { return kustring(wName.c_str()).isCaseSensitive(); }, true},
      {"ku = ignoring tu",
       [&] { kustring k; k = ignoring(wName); return k.isCaseSensitive(); }, false},
  };
  for (const FlagCase& c : cases) EXPECT_EQ(c.caseSensitiveAfter(), c.expected) << c.what;

  tcstring s;
  s.setCaseSensitive(false);
  EXPECT_FALSE(s.isCaseSensitive());
  s.setCaseSensitive(true);
  EXPECT_TRUE(s.isCaseSensitive());
}

// ---- relational operators: only the left operand's flag counts ----

struct RelCase {
  // Keep the text ASCII, because the same row is narrowed byte by byte for the 8-bit types.
  const char16_t* left;
  const char16_t* right;
  bool leftIgnores;
  bool rightIgnores;
  int expected;  // sign of the comparison left vs right
};

// The flag can flip the sign, not just turn a difference into equality: "abc" against "ABD" is 1
// when exact, as 'a' (97) is above 'A' (65), but -1 when folded, as 'c' comes before 'd'.
const RelCase kRelCases[] = {
    {u"Name", u"NAME", false, false, 1},   // 'a' > 'A'
    {u"Name", u"NAME", false, true, 1},    // the right one's flag does not count
    {u"Name", u"NAME", true, false, 0},
    {u"Name", u"NAME", true, true, 0},
    {u"abc", u"ABD", true, false, -1},
    {u"abc", u"ABD", false, false, 1},
    {u"ab", u"abc", false, false, -1},     // a shorter prefix first
    {u"ab", u"ABC", true, false, -1},
    {u"", u"", false, false, 0},
    {u"", u"a", true, false, -1},
};

// Derives all six operators from one sign, so an operator that disagrees with the rest fails. For
// -1, the operators !=, < and <= must hold and the other three must not. R is a separate parameter
// so the right side can be a string, its base or a raw pointer.
template <class T, class R>
void expectRelations(const T& l, const R& r, int expected, const std::string& label) {
  EXPECT_EQ(l == r, expected == 0) << label;
  EXPECT_EQ(l != r, expected != 0) << label;
  EXPECT_EQ(l < r, expected < 0) << label;
  EXPECT_EQ(l <= r, expected <= 0) << label;
  EXPECT_EQ(l > r, expected > 0) << label;
  EXPECT_EQ(l >= r, expected >= 0) << label;
}

// Keeps the low byte of each unit and uses no locale, so the expected text does not depend on the
// conversions under test.
std::string narrow(const char16_t* s) {
  std::string out;
  for (; *s != 0; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

TEST(StringRelations, LeftFlagDecidesForEveryOperandType) {
  for (const RelCase& c : kRelCases) {
    const std::string label = narrow(c.left) + " vs " + narrow(c.right) +
                              (c.leftIgnores ? " L-ignore" : "") +
                              (c.rightIgnores ? " R-ignore" : "");
    tustring ul(W(c.left)), ur(W(c.right));
    ul.setCaseSensitive(!c.leftIgnores);
    ur.setCaseSensitive(!c.rightIgnores);
    expectRelations(ul, ur, c.expected, "tustring " + label);
    // The cast hides the right flag from the overload. The expected sign stays the same because
    // that flag does not count anyway.
    expectRelations(ul, static_cast<const ustd&>(ur), c.expected, "tustring/base " + label);
    expectRelations(ul, ur.c_str(), c.expected, "tustring/raw " + label);

    tcstring cl(narrow(c.left)), cr(narrow(c.right));
    cl.setCaseSensitive(!c.leftIgnores);
    cr.setCaseSensitive(!c.rightIgnores);
    expectRelations(cl, cr, c.expected, "tcstring " + label);
    expectRelations(cl, static_cast<const std::string&>(cr), c.expected, "tcstring/std " + label);
    expectRelations(cl, cr.c_str(), c.expected, "tcstring/raw " + label);
  }
}

TEST(StringRelations, UnitsCompareUnsignedAndNullIsEmpty) {
  // As a signed 16-bit value 0xFFFF would be -1 and sort below 'A'; as unsigned it is 65535 and
  // sorts above.
  tustring high(W(u"\uFFFF"));
  EXPECT_TRUE(high > W(u"A").c_str());
  EXPECT_GT(tustring(W(u"\u00E9")).compare(W(u"e")), 0);

  // Typed null variables pick the 16-bit or the 8-bit overload. A null compares as empty text, so
  // "a" is greater than it.
  const unsigned short* nullW = nullptr;
  const char* nullC = nullptr;
  EXPECT_TRUE(tustring() == nullW);
  EXPECT_TRUE(tcstring() == nullC);
  EXPECT_TRUE(tcstring("a") > nullC);
  EXPECT_EQ(ignoring("").compareNoCase(nullC), 0);
  EXPECT_EQ(ignoring(W(u"")).compareNoCase(nullW), 0);
}

// compareNoCase folds even though these strings have the default, case-sensitive flag: "apple"
// sorts before "Banana" although 'a' (97) is above 'B' (66). Only the sign is checked, since the
// size of a non-zero result is not fixed.
TEST(StringRelations, CompareNoCaseIsThreeWay) {
  EXPECT_EQ(tcstring("Hello").compareNoCase("hELLO"), 0);
  EXPECT_LT(tcstring("apple").compareNoCase(std::string("Banana")), 0);
  EXPECT_GT(tcstring("b").compareNoCase(tcstring("A")), 0);
  EXPECT_EQ(tustring(W(u"Hello")).compareNoCase(W(u"hELLO").c_str()), 0);
  EXPECT_LT(tustring(W(u"apple")).compareNoCase(W(u"Banana")), 0);
  EXPECT_GT(tustring(W(u"b")).compareNoCase(tustring(W(u"A"))), 0);
}

// ---- key forms ----

struct KeyCase {
  const char16_t* a;
  const char16_t* b;
  bool aIgnores;
  bool bIgnores;
  // Both false means that an ordered container sees one key.
  bool aLess, bLess;
};

// Keys need a rule that gives the same answer from both sides. If only the left flag counted,
// "alpha" against an ignoring "BETA" would compare exactly one way ('a' < 'B' is false) and folded
// the other way (beta < alpha is false), and two different names would collapse into one key.
TEST(KeyStrings, ExactOnlyWhenBothAreCaseSensitive) {
  const KeyCase cases[] = {
      {u"Name", u"NAME", false, false, false, true},  // 'N','a' > 'N','A'
      {u"Name", u"NAME", true, false, false, false},  // one key
      {u"Name", u"NAME", false, true, false, false},
      {u"Name", u"NAME", true, true, false, false},
      {u"alpha", u"BETA", false, false, false, true},  // exact: 'B' < 'a'
      {u"alpha", u"BETA", false, true, true, false},   // folded: alpha < beta
  };
  for (const KeyCase& c : cases) {
    const std::string label = narrow(c.a) + "/" + narrow(c.b) + (c.aIgnores ? " a-ign" : "") +
                              (c.bIgnores ? " b-ign" : "");
    kustring ua(W(c.a)), ub(W(c.b));
    ua.setCaseSensitive(!c.aIgnores);
    ub.setCaseSensitive(!c.bIgnores);
    EXPECT_EQ(ua < ub, c.aLess) << "kustring " << label;
    EXPECT_EQ(ub < ua, c.bLess) << "kustring " << label;
    EXPECT_EQ(ua == ub, !c.aLess && !c.bLess) << "kustring " << label;
    // Against a plain tustring the same rule holds.
    tustring tb(ub);
    // tb took over ub's flag with its text. The last row needs that: an exact comparison of
    // "alpha" and "BETA" would give false here.
    EXPECT_EQ(ua < tb, c.aLess) << "kustring/tustring " << label;

    kcstring ca(narrow(c.a)), cb(narrow(c.b));
    ca.setCaseSensitive(!c.aIgnores);
    cb.setCaseSensitive(!c.bIgnores);
    EXPECT_EQ(ca < cb, c.aLess) << "kcstring " << label;
    EXPECT_EQ(cb < ca, c.bLess) << "kcstring " << label;
    EXPECT_EQ(ca != cb, c.aLess || c.bLess) << "kcstring " << label;
    EXPECT_EQ(ca >= cb, !c.aLess) << "kcstring " << label;
  }
}

TEST(KeyStrings, OrderedContainers) {
  // Keys stored ignoring case match a case-sensitive probe.
  std::map<kustring, int> folded;
  kustring key(W(u"Name"));
  // Set before the insertion, because the flag takes part in the ordering and must not change once
  // the key is in the map.
  key.setCaseSensitive(false);
  folded[key] = 1;
  kustring other(W(u"Other"));
  other.setCaseSensitive(false);
  folded[other] = 2;
  const ustd probe = W(u"NAME");
  // The probe is built from a base string and so is case-sensitive; the stored key's flag alone
  // makes the lookup fold.
  ASSERT_NE(folded.find(kustring(probe)), folded.end());
  EXPECT_EQ(folded.find(kustring(probe))->second, 1);
  EXPECT_EQ(folded.find(kustring(W(u"oTHER")))->second, 2);
  EXPECT_EQ(folded.find(kustring(W(u"Nam"))), folded.end());

  // Case-sensitive keys stay apart and order exactly.
  std::map<kcstring, int> exact;
  exact["Name"] = 1;
  exact["NAME"] = 2;
  exact["name"] = 3;
  ASSERT_EQ(exact.size(), 3u);
  // Upper case letters have the lower codes, so the exact order is NAME, Name, name.
  EXPECT_EQ(exact.begin()->first, std::string("NAME"));
  EXPECT_EQ(exact.find("Name")->second, 1);
  EXPECT_EQ(exact.find("nAME"), exact.end());

  // A set of folded keys holds each name once.
  std::set<kcstring> names;
  // The conversion to kcstring keeps the ignoring flag, so later spellings are rejected as
  // duplicates and only "Alpha" and "beta" remain.
  for (const char* n : {"Alpha", "ALPHA", "beta", "Beta", "alpha"}) names.insert(ignoring(n));
  EXPECT_EQ(names.size(), 2u);
}

// ---- conversions ----

TEST(StringConversion, PointersOfEmptyStringsAreTerminated) {
  const tcstring emptyC;
  const tustring emptyU;
  const char* c = emptyC;
  const unsigned short* u = emptyU;
  ASSERT_NE(c, nullptr);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(u[0], 0);
  const char* nullC = nullptr;
  const unsigned short* nullW = nullptr;
  EXPECT_TRUE(tcstring(nullC).empty());
  EXPECT_TRUE(tcstring(nullW).empty());
  EXPECT_TRUE(tustring(nullC).empty());
  EXPECT_TRUE(tustring(nullW).empty());
  // Starts with text, so an assignment that merely skipped the null would leave "x" behind and
  // fail.
  tcstring s("x");
  s = nullC;
  EXPECT_TRUE(s.empty());
  s = "y";
  s = nullW;
  EXPECT_TRUE(s.empty());
}

struct NarrowCase {
  const char16_t* wide;
  const char* local;  // expected 8-bit form; "" when the text cannot be held
};

TEST(StringConversion, CLocale) {
  ScopedLocale c("C");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(tcstring(W(u"abc").c_str()), std::string("abc"));
  EXPECT_TRUE(tustring("abc") == W(u"abc"));
  EXPECT_TRUE(tustring("").empty());
  // Goes through both directions, 8-bit to 16-bit and back; the temporary lives until the end of
  // the full expression, so its pointer stays valid.
  EXPECT_EQ(tcstring(tustring("Round trip 123").c_str()), std::string("Round trip 123"));
}

// Conversion is all or nothing: the row with a lone surrogate after "ab" expects an empty string,
// not "ab".
TEST(StringConversion, Utf8LocaleConvertsWholeText) {
  REQUIRE_UTF8_LOCALE(utf8);
  std::u16string longEuro(300, u'\u20AC');  // 900 bytes: beyond any small buffer
  std::string longEuroUtf8;
  for (int i = 0; i < 300; ++i) longEuroUtf8 += "\xE2\x82\xAC";
  const NarrowCase cases[] = {
      {u"abc", "abc"},
      {u"M\u00FCller", "M\xC3\xBCller"},                 // nothing lost after the umlaut
      {u"\u20AC", "\xE2\x82\xAC"},                       // one three-byte character
      {u"\u00E9\u00E8", "\xC3\xA9\xC3\xA8"},             // two two-byte characters
      {u"\u65E5\u672C\u8A9E", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {longEuro.c_str(), longEuroUtf8.c_str()},
      {u"ab\xD800", ""},                                 // a lone surrogate has no form
  };
  for (const NarrowCase& c : cases) {
    const ustd wide = W(c.wide);
    tcstring converted(wide.c_str());
    // Compared as std::string, so the operators of tcstring play no part in the verdict.
    EXPECT_EQ(static_cast<const std::string&>(converted), std::string(c.local))
        << "from " << wide.size() << " units";
    // And back, for the texts that convert.
    if (c.local[0] != 0) {
      // An empty local form marks text that could not be converted, so there is nothing to bring
      // back.
      tustring back(c.local);
      EXPECT_EQ(U16(back), U16(wide.c_str()));
    }
  }
}

TEST(StringConversion, Utf8LocaleInvalidLocalTextGivesEmpty) {
  REQUIRE_UTF8_LOCALE(utf8);
  // Three ways to be invalid UTF-8: a lead byte followed by a plain character, a byte that never
  // occurs, and a three-byte character cut short. The valid "ok" must not survive either.
  const char* invalid[] = {"\xC3(", "ok\xFF", "\xE2\x82"};
  for (const char* text : invalid) {
    // Non-empty beforehand, so a failed conversion that left the old text in place would show.
    tustring s(W(u"previous"));
    s = text;
    EXPECT_TRUE(s.empty()) << text;
  }
  // Assignment over an existing string replaces it; the flag stays.
  tcstring s = ignoring("old text");
  s = W(u"\u00FC").c_str();
  EXPECT_EQ(static_cast<const std::string&>(s), std::string("\xC3\xBC"));
  EXPECT_FALSE(s.isCaseSensitive());
}

}  // namespace
