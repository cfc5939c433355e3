// Values between their native records and the store's bytes, for every
// syntax, and stored bytes that do not fit their syntax.
#include "dirserver/values.h"

#include <gtest/gtest.h>

#include <cstring>

#include "dirapi/errors.h"

#include "testsupport/u16.h"

namespace dirserver {
namespace {

using testsupport::u16;
using testsupport::utf8;

// Native back from store bytes, in an 8-aligned area.
struct Native {
  // The vector of 64-bit words gives the area its 8-byte alignment. data points into area, so a
  // Native may be moved, which keeps the heap block, but a copy would still point into the
  // source's area.
  std::vector<uint64_t> area;
  const void* data = nullptr;
  uint32_t size = 0, syntax = 0;
};
// Reads store bytes back the way a caller would: ask nativeSize for the room, then convert into
// it. It also expects success, so bytes that do not fit their syntax must still convert.
Native toNative(uint32_t syntax, const dirstore::Bytes& bytes) {
  Native n;
  // The division rounds down and the extra word covers the remainder: 30 bytes give 3 + 1 words,
  // which is 32 bytes. A size of 0 still leaves one word, so there is a real buffer to pass.
  n.area.resize(nativeSize(syntax, bytes) / 8 + 1);
  size_t used = 0;
  EXPECT_TRUE(valueToNative(syntax, bytes, reinterpret_cast<uint8_t*>(n.area.data()), n.area.size() * 8,
                            &n.data, &n.size, &n.syntax, &used));
  // The two functions must agree exactly, since callers size their buffer with one and fill it
  // with the other.
  EXPECT_EQ(used, nativeSize(syntax, bytes));
  return n;
}

// Wraps a native value in a DDCVALUE and returns its store bytes. The size stays 0 for texts and
// records, whose length comes from the data itself; numbers and octets pass theirs. A refusal
// fails the test here and names the syntax.
dirstore::Bytes stored(uint32_t syntax, const void* data, uint32_t size = 0) {
  DDCVALUE v{};
  v.syntax = syntax;
  v.data = data;
  v.size = size;
  dirstore::Bytes out;
  EXPECT_EQ(valueToStore(v, &out), 0) << syntax;
  return out;
}

TEST(ValuesTest, TextsNumbersOctetsAndStampsRoundTrip) {
  auto text = u16("Vantix-Command");
  for (uint32_t syntax : {1u, 2u, 3u, 4u, 5u, 10u, 20u}) {
    Native n = toNative(syntax, stored(syntax, text.c_str()));
    EXPECT_EQ(n.syntax, syntax);
    EXPECT_EQ(utf8(static_cast<const unicode*>(n.data)), "Vantix-Command");
    // The size is in bytes and includes the terminator: 14 characters and a zero make 15 units, so
    // 30 bytes.
    EXPECT_EQ(n.size, (text.size() + 1) * 2);
  }
  // All bits set shows up any narrowing or sign handling on the way through.
  uint32_t number = 0xFFFFFFFF;
  for (uint32_t syntax : {7u, 8u, 22u, 24u, 27u}) {
    Native n = toNative(syntax, stored(syntax, &number, 4));
    EXPECT_EQ(n.size, 4u);
    EXPECT_EQ(*static_cast<const uint32_t*>(n.data), 0xFFFFFFFFu);
  }
  const uint8_t octets[] = {0, 1, 2, 255};
  Native o = toNative(9, stored(9, octets, 4));
  EXPECT_EQ(o.size, 4u);
  EXPECT_EQ(std::memcmp(o.data, octets, 4), 0);
  // A null pointer is accepted here because the size is 0. A number without data is refused
  // further down.
  Native empty = toNative(9, stored(9, nullptr, 0));
  EXPECT_EQ(empty.size, 0u);
  DDSTIMESTAMP t{1700000000, 3, 7};
  Native ts = toNative(19, stored(19, &t));
  const auto* back = static_cast<const DDSTIMESTAMP*>(ts.data);
  EXPECT_EQ(back->seconds, 1700000000u);
  EXPECT_EQ(back->replicaNumber, 3u);
  EXPECT_EQ(back->event, 7u);
  // Syntax 21 carries no bytes in this form, so null goes in and null comes out. A single stored
  // byte already counts as a misfit in the raw bytes test.
  Native stream = toNative(21, stored(21, nullptr));
  EXPECT_EQ(stream.data, nullptr);
}

TEST(ValuesTest, RecordSyntaxesRoundTrip) {
  auto a = u16("first"), b = u16("second"), c = u16("third");
  const unicode* texts[] = {a.c_str(), b.c_str(), c.c_str()};
  DDCCILIST list{3, texts};
  for (uint32_t syntax : {6u, 18u}) {
    Native n = toNative(syntax, stored(syntax, &list));
    const auto* r = static_cast<const DDCCILIST*>(n.data);
    ASSERT_EQ(r->count, 3u);
    EXPECT_EQ(utf8(r->list[0]), "first");
    EXPECT_EQ(utf8(r->list[2]), "third");
  }
  const uint8_t bits[] = {9, 8};
  // Twelve bits need two bytes, so the check of bitString[1] shows that the bit count was rounded
  // up to whole bytes.
  DDCFAXNUMBER fax{a.c_str(), 12, 2, bits};
  Native keepFax = toNative(11, stored(11, &fax));
  const auto* f = static_cast<const DDCFAXNUMBER*>(keepFax.data);
  EXPECT_EQ(utf8(f->telephoneNumber), "first");
  EXPECT_EQ(f->bitCount, 12u);
  EXPECT_EQ(f->bitString[1], 8);
  // The address bytes follow the header directly, with no pointer between them. The buffer is
  // therefore built by hand, and the result is read at na + 1.
  uint8_t netBuf[sizeof(DDCNETADDRESS) + 3];
  DDCNETADDRESS head{5, 3};
  std::memcpy(netBuf, &head, sizeof head);
  std::memcpy(netBuf + sizeof head, "abc", 3);
  Native net = toNative(12, stored(12, netBuf));
  const auto* na = static_cast<const DDCNETADDRESS*>(net.data);
  EXPECT_EQ(na->type, 5u);
  EXPECT_EQ(std::memcmp(na + 1, "abc", 3), 0);
  // The second item has no data, which checks that an empty item keeps its place in the list.
  DDCOCTETLISTITEM items[] = {{2, bits}, {0, nullptr}};
  DDCOCTETLIST ol{2, items};
  Native octl = toNative(13, stored(13, &ol));
  const auto* l = static_cast<const DDCOCTETLIST*>(octl.data);
  ASSERT_EQ(l->count, 2u);
  EXPECT_EQ(l->list[0].size, 2u);
  EXPECT_EQ(l->list[0].data[0], 9);
  EXPECT_EQ(l->list[1].size, 0u);
  DDCPATH path{4, nullptr, b.c_str()};
  Native p = toNative(15, stored(15, &path));
  const auto* pr = static_cast<const DDCPATH*>(p.data);
  EXPECT_EQ(pr->nameSpaceType, 4u);
  EXPECT_EQ(utf8(pr->volumeDN), "");  // a null text is kept as an empty one
  EXPECT_EQ(utf8(pr->volumePath), "second");
  DDCACL acl{0xFFFFFFFF, a.c_str(), c.c_str()};
  Native ac = toNative(17, stored(17, &acl));
  EXPECT_EQ(static_cast<const DDCACL*>(ac.data)->privileges, 0xFFFFFFFFu);
  EXPECT_EQ(utf8(static_cast<const DDCACL*>(ac.data)->trusteeDN), "third");
  DDCTYPEDNAME tn{1, 2, c.c_str()};
  Native t = toNative(25, stored(25, &tn));
  EXPECT_EQ(static_cast<const DDCTYPEDNAME*>(t.data)->interval, 2u);
  DDCHOLD hold{77, a.c_str()};
  Native h = toNative(26, stored(26, &hold));
  EXPECT_EQ(static_cast<const DDCHOLD*>(h.data)->amount, 77u);
  DDCBACKLINK bl{0xFFFFFFFF, b.c_str()};
  Native bk = toNative(23, stored(23, &bl));
  EXPECT_EQ(utf8(static_cast<const DDCBACKLINK*>(bk.data)->serverDN), "second");
  DDCEMAIL mail{3, c.c_str()};
  Native m = toNative(14, stored(14, &mail));
  EXPECT_EQ(static_cast<const DDCEMAIL*>(m.data)->type, 3u);
  DDCREPLICA rep{a.c_str(), 1, 2, 3, nullptr};
  Native rp = toNative(16, stored(16, &rep));
  EXPECT_EQ(static_cast<const DDCREPLICA*>(rp.data)->rootID, 3u);
}

TEST(ValuesTest, BytesThatDoNotFitTheirSyntaxAreRawBytes) {
  // The leading numbers are little-endian. In the row for syntax 13, one item is announced with a
  // length of 0x7FFFFFFF and nothing follows it.
  struct Case {
    uint32_t syntax;
    dirstore::Bytes bytes;
  } cases[] = {
      {3, {1, 2, 3}},                          // odd length for 16-bit text
      {8, {1, 2}},                             // a number of two bytes
      {6, {200, 0, 0, 0}},                     // 200 texts announced, none there
      {6, {1, 0, 0, 0, 10, 0, 0, 0, 'a', 0}},  // a text longer than what remains
      {13, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}},
      {19, {1, 2, 3}},
      {21, {1}},
      {40, {7}},  // not a syntax
  };
  for (const Case& c : cases) {
    Native n = toNative(c.syntax, c.bytes);
    // Syntax 0 marks the raw form: the conversion succeeds, but the caller gets the stored bytes
    // and their length unchanged.
    EXPECT_EQ(n.syntax, 0u) << c.syntax;
    EXPECT_EQ(n.size, c.bytes.size());
    EXPECT_EQ(std::memcmp(n.data, c.bytes.data(), c.bytes.size()), 0);
  }
}

TEST(ValuesTest, NativeValuesThatCannotBeStoredAreRefused) {
  dirstore::Bytes out;
  // One value is reused for all the cases, so each step changes only what it names. For syntax 8
  // the data is still null from here.
  DDCVALUE v{};
  v.syntax = 28;
  EXPECT_EQ(valueToStore(v, &out), DDS_ERR_SYNTAX_VIOLATION);
  v.syntax = 8;  // a number without data
  EXPECT_EQ(valueToStore(v, &out), DDS_ERR_SYNTAX_VIOLATION);
  // The record claims two texts but has no list to take them from.
  DDCCILIST bad{2, nullptr};
  v.syntax = 6;
  v.data = &bad;
  EXPECT_EQ(valueToStore(v, &out), DDS_ERR_SYNTAX_VIOLATION);
  // With the last unit set to zero, the text is kMaxValueTextUnits + 1 units long, just one over
  // the limit.
  std::vector<unicode> huge(kMaxValueTextUnits + 2, 'x');
  huge.back() = 0;
  v.syntax = 3;
  v.data = huge.data();
  EXPECT_EQ(valueToStore(v, &out), DDS_ERR_SYNTAX_VIOLATION);
}

TEST(ValuesTest, RoomTooSmallWritesNothing) {
  auto text = u16("abcdef");
  dirstore::Bytes b = stored(3, text.c_str());
  // Eight zeroed bytes are offered for a text that needs 14, so a partial write would leave a
  // nonzero word.
  uint64_t area[1] = {0};
  const void* data = nullptr;
  uint32_t size = 0, syntax = 0;
  size_t used = 0;
  EXPECT_FALSE(valueToNative(3, b, reinterpret_cast<uint8_t*>(area), sizeof area, &data, &size, &syntax, &used));
  // The needed size is reported even on failure: six characters and a terminator, two bytes each.
  EXPECT_EQ(used, 14u);
  EXPECT_EQ(area[0], 0u);
}

}  // namespace
}  // namespace dirserver
