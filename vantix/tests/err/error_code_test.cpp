/*
 * Checks that error objects give the right code and text however they were built: from an 8-bit or
 * 16-bit message, from a code with a table, or from errno. Text comes either from a message the
 * object keeps or from a table row found by code, and the two behave differently when no buffer is
 * passed. The tables at the top add a 16-bit row chained to the KEM table, so lookups through a
 * parent are covered as well. Copies, assignments and catching by a standard base class must all
 * preserve code and text.
 */
#include "vantix/error_code.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "str/test_text.h"

namespace {

constexpr WLit kWideBoom(u"boom");
constexpr WLit kLocalText(u"Gr\u00FC\u00DFe \u20AC");
constexpr WLit kDriverFailed(u"Driver failed \u00FC");
// The row with null text ends the list.
const ErrorEntryW kDriverRows[] = {{-1, kDriverFailed.s}, {0, nullptr}};
// A code without a row here is looked up in the second table: -1 is found in the driver rows,
// -5995 only in the KEM table.
const ErrorTable kDriverTable(kDriverRows, &kemErrorTable);

struct ErrorCase {
  const char* what;
  // A function rather than a finished object, so the system error case can set errno immediately
  // before the constructor reads it.
  std::function<std::unique_ptr<std::exception>()> make;
  int code;
  const char* text;
};

// Each of the two families has its own getCode, so both are tried. The value for any other type is
// one that no case expects, so the comparison fails.
int codeOf(const std::exception& e) {
  if (auto r = dynamic_cast<const runtime_error_code*>(&e)) return r->getCode();
  if (auto l = dynamic_cast<const logic_error_code*>(&e)) return l->getCode();
  return -12345;
}

TEST(ErrorClasses, CodesAndMessages) {
  // "Error" is the text whenever none can be found: no table, a null message, or a code without a
  // row. The code itself is kept in those cases.
  const ErrorCase cases[] = {
      {"8-bit message", [] { return std::make_unique<runtime_error_code>("plain"); }, 0, "plain"},
      {"16-bit message",
       [] { return std::make_unique<runtime_error_code>(kWideBoom.s); }, 0, "boom"},
      {"code and 8-bit message",
       [] { return std::make_unique<runtime_error_code>(7, "seven"); }, 7, "seven"},
      {"code and 16-bit message",
       [] { return std::make_unique<runtime_error_code>(8, kWideBoom.s); }, 8, "boom"},
      {"code and table",
       [] { return std::make_unique<runtime_error_code>(-5993, &kemErrorTable); }, -5993,
       "KEM error object not found"},
      {"code without table",
       [] { return std::make_unique<runtime_error_code>(-5993, static_cast<const ErrorTable*>(nullptr)); },
       -5993, "Error"},
      {"null 8-bit message",
       [] { return std::make_unique<runtime_error_code>(static_cast<const char*>(nullptr)); }, 0,
       "Error"},
      {"logic error",
       [] { return std::make_unique<logic_error_code>(-5986, &kemErrorTable); }, -5986,
       "KEM error thread still active"},
      {"kem wait timeout", [] { return std::make_unique<kem_error_code>(-5994); }, -5994,
       "KEM error wait timeout"},
      {"kem without row", [] { return std::make_unique<kem_error_code>(-5982); }, -5982, "Error"},
      {"system error",
       [] {
         errno = ENOENT;
         return std::make_unique<system_error_code>();
       },
       ENOENT, "Error"},
  };
  for (const ErrorCase& c : cases) {
    std::unique_ptr<std::exception> e = c.make();
    EXPECT_STREQ(e->what(), c.text) << c.what;
    EXPECT_EQ(codeOf(*e), c.code) << c.what;
  }
}

TEST(ErrorClasses, TextInBothWidths) {
  runtime_error_code message(7, "message");
  unsigned short w[32];
  EXPECT_EQ(U16(message.getTextW(w, 32)), u"message");
  EXPECT_EQ(U16(message.getText(w, 32)), u"message");
  EXPECT_EQ(U16(message.getTextW(nullptr, 0)), u"message");  // the kept 16-bit form
  char a[32];
  EXPECT_STREQ(message.getTextA(nullptr, 0), "message");
  // The size counts the terminator, so 4 leaves room for "mes" and the closing zero.
  EXPECT_STREQ(message.getTextA(a, 4), "mes");
  EXPECT_EQ(U16(message.getTextW(w, 4)), u"mes");

  kem_error_code kem(-5999);
  EXPECT_STREQ(kem.getTextA(a, 4), "KEM");
  // The text has 29 units and fits into 32, so the substr does not shorten it.
  EXPECT_EQ(U16(kem.getTextW(w, 32)), std::u16string(u"KEM memory allocation failure").substr(0, 31));
  // Table-based text needs a buffer.
  EXPECT_EQ(kem.getTextA(nullptr, 0), nullptr);
  EXPECT_EQ(kem.getTextW(nullptr, 0), nullptr);
}

TEST(ErrorClasses, Utf8LocaleTextIsWholeAndTerminated) {
  REQUIRE_UTF8_LOCALE(utf8);
  // 16-bit constructor: the whole text, including the three-byte euro sign.
  runtime_error_code wide(kLocalText.s);
  EXPECT_STREQ(wide.what(), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
  // A 16-bit table row through what().
  runtime_error_code driver(-1, &kDriverTable);
  EXPECT_STREQ(driver.what(), "Driver failed \xC3\xBC");
  runtime_error_code parent(-5995, &kDriverTable);
  EXPECT_STREQ(parent.what(), "KEM error end-of-stream");

  // A unit with no form in the code page ends the text; it stays terminated.
  const unsigned short broken[] = {'o', 'k', 0xD800, 'x', 0};
  runtime_error_code cut(broken);
  EXPECT_STREQ(cut.what(), "ok");
  EXPECT_STREQ(cut.setWhat(broken), "ok");
  EXPECT_STREQ(cut.setWhat(kLocalText.s), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
  // Null clears the text here, while a null message given to the constructor results in "Error".
  EXPECT_STREQ(cut.setWhat(nullptr), "");
}

TEST(ErrorClasses, CopyAndAssignment) {
  runtime_error_code original(3, "three");
  runtime_error_code copy(original);
  EXPECT_STREQ(copy.what(), "three");
  EXPECT_EQ(copy.getCode(), 3);

  kem_error_code kem(-5991);
  // Only the base part of the object is copied, so the code and the table must both be in that
  // part for the text to be found.
  runtime_error_code kemCopy(kem);
  EXPECT_STREQ(kemCopy.what(), "KEM error no access");

  // Assignment carries the message as well as code and table.
  runtime_error_code target(-5994, &kemErrorTable);
  // The text is requested before the assignment, so anything kept from that call has to be
  // replaced by it.
  EXPECT_STREQ(target.what(), "KEM error wait timeout");
  target = original;
  EXPECT_STREQ(target.what(), "three");
  EXPECT_EQ(target.getCode(), 3);
  unsigned short w[16];
  EXPECT_EQ(U16(target.getTextW(w, 16)), u"three");

  runtime_error_code other(9, "nine");
  other.getTextW(nullptr, 0);  // fills the kept 16-bit form
  other = kem;
  EXPECT_STREQ(other.what(), "KEM error no access");
  EXPECT_EQ(other.getCode(), -5991);
  // The buffer holds 15 units and the terminator, which cuts the 19-unit text to "KEM error no
  // ac".
  EXPECT_EQ(U16(other.getTextW(w, 16)), std::u16string(u"KEM error no access").substr(0, 15));

  logic_error_code logic(-5990, &kemErrorTable);
  logic_error_code logicCopy(-1, nullptr);
  logicCopy = logic;
  EXPECT_STREQ(logicCopy.what(), "KEM error too many handles");
  EXPECT_EQ(logicCopy.getCode(), -5990);
}

TEST(ErrorClasses, ThrownAndCaughtByBase) {
  try {
    throw kem_error_code(-5984);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "KEM error module not found");
    // Repeated what() gives the same text.
    const std::string first = e.what();
    EXPECT_EQ(first, e.what());
  }
  try {
    throw logic_error_code(-5988, &kemErrorTable);
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "KEM error invalid module");
  }
}

}  // namespace
