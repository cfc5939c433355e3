// Names without a store: parsing into relative names, translation between
// delimiter sets, building full names.
#include <gtest/gtest.h>

#include "dirapi/dirapi.h"
#include "testsupport/u16.h"

namespace {

using testsupport::u16;
using testsupport::utf8;

// Checks how names are cut into relative names, carried from one delimiter set to another and
// joined to a parent, all on plain text without a running server. ParseDN reports offsets into the
// text it was given, so rdnsOf keeps that text alive while it turns each start and length back
// into a string. The return code goes out through rc, and a failed parse gives an empty list.
std::vector<std::string> rdnsOf(const std::string& name, const unicode* delims, int* rc) {
  auto text = u16(name);
  PARSEDDN parsed;
  *rc = ParseDN(text.c_str(), delims, &parsed);
  std::vector<std::string> out;
  if (*rc != 0) return out;
  for (uint32_t k = 0; k < parsed.rdnCount; ++k)
    out.push_back(utf8(text.c_str() + parsed.rdnOffsets[k].start, parsed.rdnOffsets[k].len));
  return out;
}

// The parts come in the order of the text, so a slash name starts at the root and a dot name at
// the leaf. Delimiters at either end add no empty part, and an escaped delimiter stays inside its
// part together with the escape: "a\.b.c" gives "a\.b" and "c".
TEST(NamesTest, ParseDNSplitsInTextOrder) {
  struct Case {
    const char* name;
    const unicode* delims;
    std::vector<std::string> rdns;
  } cases[] = {
      {"\\TREE\\system\\server", nullptr, {"TREE", "system", "server"}},
      {"\\TREE\\system\\server", TypelessSlashDelims, {"TREE", "system", "server"}},
      {"TREE", TypelessSlashDelims, {"TREE"}},
      {".CN=drv.CN=set.O=org.T=TREE.", TypelessDotDelims, {"CN=drv", "CN=set", "O=org", "T=TREE"}},
      {"a\\.b.c", TypelessDotDelims, {"a\\.b", "c"}},
      {"cn=x,o=y", LDAPDelims, {"cn=x", "o=y"}},
  };
  for (const Case& c : cases) {
    int rc = 0;
    EXPECT_EQ(rdnsOf(c.name, c.delims, &rc), c.rdns) << c.name;
    EXPECT_EQ(rc, 0) << c.name;
  }
}

TEST(NamesTest, ParseDNRefusesBadNames) {
  struct Case {
    std::string name;
    int rc;
  } cases[] = {
      {"", DDS_ERR_ILLEGAL_NAME},
      {"\\", DDS_ERR_ILLEGAL_NAME},
      {"\\a\\\\b", DDS_ERR_ILLEGAL_NAME},  // an empty relative name
      {"\\a/", DDS_ERR_ILLEGAL_NAME},      // an escape at the end
      {"\\" + std::string(256, 'x'), DDS_ERR_INSUFFICIENT_BUFFER},
  };
  // 130 parts of one letter each make a name of 260 units; each part is short, but the whole is
  // refused.
  std::string many;
  for (int i = 0; i < 130; ++i) many += "\\a";
  for (const Case& c : cases) {
    int rc = 0;
    rdnsOf(c.name, nullptr, &rc);
    EXPECT_EQ(rc, c.rc) << c.name;
  }
  int rc = 0;
  rdnsOf(many, nullptr, &rc);
  EXPECT_EQ(rc, DDS_ERR_INSUFFICIENT_BUFFER);
  PARSEDDN parsed;
  // Here the name would parse; it is the delimiter text "XX" that is refused. Both temporary
  // strings live until the call has returned.
  EXPECT_EQ(ParseDN(u16("a").c_str(), u16("XX").c_str(), &parsed), DDS_ERR_ILLEGAL_NAME);
}

// Dot and comma sets run from the leaf and slash sets from the root, so the parts change order:
// "drv.sub" becomes "sub\drv". Types are dropped for a typeless set, and CN is put in where the
// target needs one. Escapes are redone for the target: a dot needs none between slashes, while a
// backslash is doubled in a dot name.
TEST(NamesTest, TranslateRDNBetweenSets) {
  struct Case {
    const char* rdn;
    const unicode* from;
    const unicode* to;
    const char* want;
  } cases[] = {
      {"drv", TypelessDotDelims, TypelessSlashDelims, "drv"},
      {"CN=drv", DotDelims, TypelessSlashDelims, "drv"},
      {"drv.sub", TypelessDotDelims, TypelessSlashDelims, "sub\\drv"},
      {"sub\\drv", TypelessSlashDelims, DotDelims, "CN=drv.CN=sub"},
      {"cn=drv,ou=sub", LDAPDelims, TypelessSlashDelims, "sub\\drv"},
      {"a\\.b", TypelessDotDelims, TypelessSlashDelims, "a.b"},
      {"a/\\b", TypelessSlashDelims, TypelessDotDelims, "a\\\\b"},
  };
  for (const Case& c : cases) {
    auto in = u16(c.rdn);
    unicode out[64];
    // length goes in as the room in out and comes back as the units written without the
    // terminator, so it is set anew for each row.
    uint32_t length = 64;
    ASSERT_EQ(TranslateRDN(static_cast<uint32_t>(in.size()), in.c_str(), c.from, &length, out, c.to), 0)
        << c.rdn;
    EXPECT_EQ(utf8(out), c.want) << c.rdn;
    EXPECT_EQ(length, std::string(c.want).size());
  }
  auto in = u16("longer-name");
  unicode out[4];
  uint32_t length = 4;
  EXPECT_EQ(TranslateRDN(static_cast<uint32_t>(in.size()), in.c_str(), TypelessDotDelims, &length, out,
                         TypelessSlashDelims),
            DDS_ERR_INSUFFICIENT_BUFFER);
}

TEST(NamesTest, MakeFullDNInBothOrders) {
  unicode out[DDS_MAX_DN_UNITS];
  // The child goes last in a slash name and first in a dot name. A dot at both ends of the parent
  // is kept around the result.
  ASSERT_EQ(MakeFullDN(TypelessSlashDelims, u16("drv").c_str(), u16("\\TREE\\set").c_str(), out), 0);
  EXPECT_EQ(utf8(out), "\\TREE\\set\\drv");
  ASSERT_EQ(MakeFullDN(TypelessDotDelims, u16("drv").c_str(), u16("set.org").c_str(), out), 0);
  EXPECT_EQ(utf8(out), "drv.set.org");
  ASSERT_EQ(MakeFullDN(TypelessDotDelims, u16("drv").c_str(), u16(".set.TREE.").c_str(), out), 0);
  EXPECT_EQ(utf8(out), ".drv.set.TREE.");
  EXPECT_EQ(MakeFullDN(TypelessSlashDelims, u16("").c_str(), u16("\\T").c_str(), out), DDS_ERR_ILLEGAL_NAME);
  // The parent has 251 units; a delimiter and ten more characters make 262, too many for a full
  // name.
  std::string longParent = "\\" + std::string(250, 'p');
  EXPECT_EQ(MakeFullDN(TypelessSlashDelims, u16("0123456789").c_str(), u16(longParent).c_str(), out),
            DDS_ERR_INSUFFICIENT_BUFFER);
}

}  // namespace
