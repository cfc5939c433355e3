// The layout check of referral blobs, over the server's wire routines.
#include <gtest/gtest.h>

#include <string>

#include "dirapi/wire.h"
#include "names/names.h"

namespace {

// Checks that a referral blob is measured correctly or refused, and that the wire routines beneath
// stay within their limit. Blobs are put together from little-endian 32-bit words made here: a
// count, then for each entry two words, the second being the length of the bytes that follow.
std::string le(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

TEST(ReferralCheck, WellFormedAndNot) {
  struct Case {
    std::string blob;
    int rc;
    uint32_t count;
    size_t size;
  } cases[] = {
      {le(0), 0, 0, 4},
      {le(0) + "trailing", 0, 0, 4},
      {le(1) + le(9) + le(2) + "ab", 0, 1, 14},
      {le(2) + le(9) + le(1) + "a" + std::string(3, '\0') + le(1) + le(0), 0, 2, 24},
      {le(2) + le(9) + le(1) + "a" + le(1) + le(0), -1, 0, 0},  // the second entry is not padded: runs short
      {"", -1, 0, 0},
      {"\x01\0\0", -1, 0, 0},
      {le(1), -1, 0, 0},
      {le(1) + le(9) + le(3) + "ab", -1, 0, 0},
      {le(0x7FFFFFFFu) + std::string(64, '\0'), -1, 0, 0},
  };
  // In the two-entry blob the first entry ends at 4 + 8 + 1 = 13 and is padded to 16, and the
  // second takes 8 more, giving 24. The last entry is not padded, so the single-entry blob
  // measures 4 + 8 + 2 = 14.
  for (const Case& c : cases) {
    uint32_t count = 99;
    size_t size = 99;
    const auto* p = reinterpret_cast<const uint8_t*>(c.blob.data());
    EXPECT_EQ(CheckReferral(p, c.blob.size(), &count, &size), c.rc) << testing::PrintToString(c.blob);
    if (c.rc == 0) {
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(SizeOfReferral(p), c.size);
    }
  }
  EXPECT_EQ(CheckReferral(nullptr, 4, nullptr, nullptr), -1);
}

TEST(ReferralCheck, WireRoutinesStopAtTheLimit) {
  uint8_t b[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t* c = b;
  uint32_t v = 0;
  EXPECT_EQ(WNGetInt32(&c, b + 6, &v), 0);
  EXPECT_EQ(v, 0x04030201u);
  EXPECT_EQ(WNGetInt32(&c, b + 6, &v), -649);
  // Only two bytes were left, and the failed read must not move the cursor.
  EXPECT_EQ(c, b + 4);
  EXPECT_EQ(WNGetAlign32(&c, b + 6, b), 0);  // already aligned
  c = b + 5;
  EXPECT_EQ(WNGetAlign32(&c, b + 6, b), -649);  // would move to 8
  uint8_t* w = b + 1;
  EXPECT_EQ(WNPutAlign32(&w, b + 6, b), 0);
  EXPECT_EQ(w, b + 4);
  // Moving from offset 1 to 4 must write zeros over the skipped bytes, which held 2, 3 and 4.
  EXPECT_EQ(b[1] | b[2] | b[3], 0);
  EXPECT_EQ(WNPutInt32(&w, b + 6, 1), -649);
}

}  // namespace
