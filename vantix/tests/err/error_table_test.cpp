/*
 * Checks the lookup of error texts by code, in 8-bit and 16-bit form, and the platform functions
 * that copy a message into a caller's buffer. The expected platform texts stand in a separate
 * list, so a change in the library's table shows up as a mismatch. Two more tables are chained on
 * top of the platform one, to test the search order, the conversion between widths and a chain
 * that loops back to itself. The bounds tests fill their buffers with a marker character first, so
 * that a write past the given length can be seen.
 */
#include "vantix/error_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

#include "str/test_text.h"
#include "vantix/tstring.h"

namespace {

struct KemText {
  int code;
  const char* text;
};

// The codes run from -5999 to -5980, which is 20 values, but -5982 has no text, so there are 19
// rows. The tests below expect "Error" for the gap.
const KemText kPlatformTexts[] = {
    {-5999, "KEM memory allocation failure"},
    {-5998, "KEM error insufficient buffer"},
    {-5997, "KEM error invalid parameter"},
    {-5996, "KEM error invalid handle"},
    {-5995, "KEM error end-of-stream"},
    {-5994, "KEM error wait timeout"},
    {-5993, "KEM error object not found"},
    {-5992, "KEM error already exists"},
    {-5991, "KEM error no access"},
    {-5990, "KEM error too many handles"},
    {-5989, "KEM error system not initialized"},
    {-5988, "KEM error invalid module"},
    {-5987, "KEM error name too long"},
    {-5986, "KEM error thread still active"},
    {-5985, "KEM error too many posts"},
    {-5984, "KEM error module not found"},
    {-5983, "KEM error no such entry point"},
    {-5981, "KEM error system failure"},
    {-5980, "KEM error not implemented"},
};

// Widens one byte to one unit, which fits the ASCII texts used here. The cast to unsigned char
// keeps a byte of 0x80 or more from being sign-extended.
std::u16string widen(const char* s) {
  std::u16string out;
  for (; *s != 0; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}

// Tables can be built at compile time and need no tear-down.
constexpr ErrorEntryA kConstRows[] = {{1, "one"}, {0, nullptr}};
constexpr ErrorTable kConstTable(kConstRows, nullptr);
static_assert(kConstTable.tableA == kConstRows && kConstTable.tableW == nullptr &&
              kConstTable.chain == nullptr && kConstTable.hModule == 0);
// With no destructor to run at exit, a static table stays usable for lookups made from the
// destructors of other static objects.
static_assert(std::is_trivially_destructible_v<ErrorTable>);
static_assert(std::is_trivially_copyable_v<ErrorTable>);

TEST(PlatformErrorTable, NineteenTextsInBothWidths) {
  // The end of the table is the row with a null text, so the count stops there and leaves that row
  // out.
  size_t rows = 0;
  while (kemErrorMap[rows].text != nullptr) ++rows;
  EXPECT_EQ(rows, 19u);
  EXPECT_EQ(kemErrorTable.tableA, kemErrorMap);
  EXPECT_EQ(kemErrorTable.chain, nullptr);

  for (const KemText& k : kPlatformTexts) {
    char a[64];
    // The 16-bit length counts units, not bytes: the call passes 64, where sizeof w would give 128
    // and overstate the room.
    unsigned short w[64];
    EXPECT_STREQ(kemErrorTable.getErrorTextA(k.code, a, sizeof a), k.text) << k.code;
    EXPECT_EQ(U16(kemErrorTable.getErrorTextW(k.code, w, 64)), widen(k.text)) << k.code;
  }
}

TEST(PlatformErrorTable, UnknownCodesGiveError) {
  // -5982 is the gap inside the platform range, -6000 and -5979 lie just outside its two ends, and
  // 0 must not match an end row.
  for (int code : {-5982, -6000, -5979, 0, 1, -1}) {
    char a[64];
    unsigned short w[64];
    EXPECT_STREQ(kemErrorTable.getErrorTextA(code, a, sizeof a), "Error") << code;
    EXPECT_EQ(U16(kemErrorTable.getErrorTextW(code, w, 64)), u"Error") << code;
    // Without any table as well.
    EXPECT_STREQ(ErrorTable::lookupA(nullptr, code, a, sizeof a), "Error") << code;
    EXPECT_EQ(U16(ErrorTable::lookupW(nullptr, code, w, 64)), u"Error") << code;
  }
}

// A 16-bit table of its own, chained to the platform table; it overrides one
// platform code.
constexpr WLit kOwnFirst(u"Own first \u00FC");
constexpr WLit kOwnTimeout(u"Own timeout");
// The rows point into the two literals above, which have static storage and so stay valid as long
// as the table.
const ErrorEntryW kOwnRows[] = {
    {100, kOwnFirst.s},
    {-5994, kOwnTimeout.s},
    {0, nullptr},
};
const ErrorTable kOwnTable(kOwnRows, &kemErrorTable);
// And an 8-bit table chained to that one.
const ErrorEntryA kTopRows[] = {{200, "Top"}, {0, nullptr}};
// A search from here goes through kTopTable, kOwnTable and kemErrorTable in that order; -5980, for
// example, is found in the third.
const ErrorTable kTopTable(kTopRows, &kOwnTable);

struct ChainCase {
  const ErrorTable* table;
  int code;
  const char16_t* text;
};

TEST(ErrorTableChain, OwnRowsThenParentThenError) {
  // The u with diaeresis takes two bytes in UTF-8, so the 11 characters of the first own text
  // become 12 bytes in the 8-bit form. The locale has to be able to express it.
  ScopedLocale utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "locale C.UTF-8 is not installed";
  const ChainCase cases[] = {
      {&kOwnTable, 100, u"Own first \u00FC"},
      {&kOwnTable, -5994, u"Own timeout"},  // own rows are consulted first
      {&kOwnTable, -5999, u"KEM memory allocation failure"},
      {&kOwnTable, 7, u"Error"},
      {&kTopTable, 200, u"Top"},
      {&kTopTable, 100, u"Own first \u00FC"},  // 16-bit row seen through an 8-bit table
      {&kTopTable, -5980, u"KEM error not implemented"},
      {&kTopTable, -5982, u"Error"},
  };
  for (const ChainCase& c : cases) {
    unsigned short w[64];
    char a[64];
    EXPECT_EQ(U16(c.table->getErrorTextW(c.code, w, 64)), std::u16string(c.text)) << c.code;
    // The 8-bit form is the same text in the local code page.
    tcstring expected(W(c.text).c_str());
    EXPECT_STREQ(c.table->getErrorTextA(c.code, a, sizeof a), expected.c_str()) << c.code;
  }
}

TEST(ErrorTableChain, LoopedChainEndsWithError) {
  ErrorTable looped(kTopRows, nullptr);
  // The chain now never reaches null, so a search for 201 ends only if the lookup limits how far
  // it follows. Code 200 is found in the first table and does not depend on that.
  looped.chain = &looped;
  char a[16];
  unsigned short w[16];
  EXPECT_STREQ(looped.getErrorTextA(200, a, sizeof a), "Top");
  EXPECT_STREQ(looped.getErrorTextA(201, a, sizeof a), "Error");
  EXPECT_EQ(U16(looped.getErrorTextW(201, w, 16)), u"Error");

  // Copies carry all four fields.
  ErrorTable copy = kOwnTable;
  // Pointers are compared, not texts: a copy shares its rows and its parent with the original.
  EXPECT_EQ(copy.tableW, kOwnRows);
  EXPECT_EQ(copy.chain, &kemErrorTable);
  // Assignment has to clear a field as well: the copy still holds kOwnRows in tableW, and
  // kTopTable has no 16-bit rows.
  copy = kTopTable;
  EXPECT_EQ(copy.tableA, kTopRows);
  EXPECT_EQ(copy.tableW, nullptr);
}

// ---- bounds of the lookups and the message functions ----

struct BoundCase {
  // Bytes for the 8-bit form and units for the 16-bit form, with room for the final zero included:
  // 4 leaves space for "KEM".
  int bufferLen;
  const char* expected;  // null: nothing written, null returned
};

TEST(ErrorTableBounds, LookupsStayInsideTheBuffer) {
  const BoundCase cases[] = {
      {4, "KEM"}, {1, ""}, {0, nullptr}, {-3, nullptr}, {64, "KEM memory allocation failure"},
  };
  for (const BoundCase& c : cases) {
    // Larger than the biggest length tried, so that index 64 can still be checked for the marker.
    char a[80];
    unsigned short w[80];
    std::memset(a, 'x', sizeof a);
    std::fill(w, w + 80, static_cast<unsigned short>('x'));
    const char* ra = kemErrorTable.getErrorTextA(-5999, a, c.bufferLen);
    const unsigned short* rw = kemErrorTable.getErrorTextW(-5999, w, c.bufferLen);
    // The continue also keeps the marker checks below from using an index of -3.
    if (c.expected == nullptr) {
      EXPECT_EQ(ra, nullptr) << c.bufferLen;
      EXPECT_EQ(rw, nullptr) << c.bufferLen;
      EXPECT_EQ(a[0], 'x');
      EXPECT_EQ(w[0], 'x');
      continue;
    }
    EXPECT_STREQ(ra, c.expected) << c.bufferLen;
    EXPECT_EQ(U16(rw), widen(c.expected)) << c.bufferLen;
    // With length 4 the zero stands at index 3, and index 4 must still hold the marker.
    EXPECT_EQ(a[c.bufferLen], 'x') << "8-bit write past " << c.bufferLen;
    EXPECT_EQ(w[c.bufferLen], 'x') << "16-bit write past " << c.bufferLen;
  }
  // "Error" in a short buffer, and a null buffer.
  char a[3];
  EXPECT_STREQ(kemErrorTable.getErrorTextA(1, a, sizeof a), "Er");
  EXPECT_EQ(kemErrorTable.getErrorTextA(1, nullptr, 10), nullptr);
  EXPECT_EQ(kemErrorTable.getErrorTextW(1, nullptr, 10), nullptr);
}

TEST(PlatformMessages, CopyTerminatedWithinLength) {
  const BoundCase cases[] = {{0, nullptr}, {-1, nullptr}, {1, ""}, {3, "ab"}, {10, "abcdef"}};
  // Same letters as the 8-bit literal below, so one expected text serves both widths.
  const unsigned short wide[] = {'a', 'b', 'c', 'd', 'e', 'f', 0};
  for (const BoundCase& c : cases) {
    char a[16];
    unsigned short w[16];
    std::memset(a, 'x', sizeof a);
    std::fill(w, w + 16, static_cast<unsigned short>('x'));
    char* ra = plat_getErrorMessageA(0, "abcdef", a, c.bufferLen);
    unsigned short* rw = plat_getErrorMessageW(0, wide, w, c.bufferLen);
    if (c.expected == nullptr) {
      EXPECT_EQ(ra, nullptr) << c.bufferLen;
      EXPECT_EQ(rw, nullptr) << c.bufferLen;
      EXPECT_EQ(a[0], 'x');
      EXPECT_EQ(w[0], 'x');
      continue;
    }
    EXPECT_EQ(ra, a);
    EXPECT_EQ(rw, w);
    EXPECT_STREQ(a, c.expected) << c.bufferLen;
    EXPECT_EQ(U16(w), widen(c.expected)) << c.bufferLen;
    EXPECT_EQ(a[c.bufferLen], 'x') << c.bufferLen;
    EXPECT_EQ(w[c.bufferLen], 'x') << c.bufferLen;
  }
  char a[4];
  // A null buffer gives null even with a positive length, while a null message gives an empty
  // string in the buffer.
  EXPECT_EQ(plat_getErrorMessageA(0, "abc", nullptr, 4), nullptr);
  EXPECT_STREQ(plat_getErrorMessageA(0, nullptr, a, 4), "");
  unsigned short w[4];
  EXPECT_EQ(U16(plat_getErrorMessageW(0, nullptr, w, 4)), u"");
  // Null comes back here although the buffer is usable, so a caller must be ready for it.
  EXPECT_EQ(plat_getSystemErrorMessageA(0, 2, a, 4), nullptr);
  EXPECT_EQ(plat_getSystemErrorMessageW(0, 2, w, 4), nullptr);
  initErrorHandling();
}

}  // namespace
