// The DDC and DDS calls over a memory store: names, contexts, lists, reads,
// changes and the integration-driver calls.
#include <cstring>

#include "dirserver/values.h"
#include "server_fixture.h"

namespace {

using testsupport::u16;
using testsupport::utf8;

// Exercises the directory calls against entries and values that the tests add through
// dirserver::admin, then checks results, error codes and the log of calls. Most tests put ctx_ on
// an entry first, because lists, reads, searches and changes work on the context's current entry.
// Lists and reads also keep their position in the context between calls, so the order of calls
// within a test matters: a call that yields nothing ends one pass, and the next begins another.
// Data comes back packed in caller buffers, which the tests decode by offset or through record
// types.
class DirectoryTest : public ServerTest {};

// One table turns names into ids and the other turns the id back into names, so both directions
// are held to the same entry.
TEST_F(DirectoryTest, NamesResolveInEveryFormAndComeBackInEachForm) {
  uint32_t id = addDriver("drv");
  struct Case {
    const char* name;
    int rc;
  } cases[] = {
      {"\\TREE\\system\\DriverSet\\drv", 0},
      {"\\tree\\SYSTEM\\driverset\\DRV", 0},
      {"\\T=TREE\\O=system\\CN=DriverSet\\CN=drv", 0},
      {".drv.DriverSet.system.TREE.", 0},
      {".CN=drv.CN=DriverSet.O=system.T=TREE.", 0},
      {"drv.DriverSet.system.TREE.", 0},
      {"\\TREE\\system\\DriverSet\\nothere", DDS_ERR_NO_SUCH_ENTRY},
      {"\\OTHER\\system", DDS_ERR_NO_SUCH_ENTRY},
      {"\\T=TREE\\OU=system", DDS_ERR_NO_SUCH_ENTRY},  // the wrong naming attribute
      {"drv.DriverSet", DDS_ERR_ILLEGAL_NAME},          // relative
      {"", DDS_ERR_ILLEGAL_NAME},
  };
  for (const Case& c : cases) {
    // Set anew for each name, so an id left from the case before cannot pass for this one's
    // answer.
    DDSID got = 0;
    EXPECT_EQ(DDSGetLocalEntryID(u16(c.name).c_str(), &got), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(got, id) << c.name;
    }
  }
  // The plain dotted form leaves the tree's name out, while the form with a leading dot has it,
  // with a dot at the end too.
  struct Form {
    uint32_t flags;
    const char* want;
  } forms[] = {
      {DDS_NAME_SLASH, "\\TREE\\system\\DriverSet\\drv"},
      {DDS_NAME_SLASH | DDS_NAME_TYPED, "\\T=TREE\\O=system\\CN=DriverSet\\CN=drv"},
      {DDS_NAME_DOT, "drv.DriverSet.system"},
      {DDS_NAME_LEADING_DOT, ".drv.DriverSet.system.TREE."},
      {DDS_NAME_LEADING_DOT | DDS_NAME_TYPED, ".CN=drv.CN=DriverSet.O=system.T=TREE."},
  };
  for (const Form& f : forms) {
    unicode out[DDS_MAX_DN_UNITS];
    ASSERT_EQ(DDSGetLocalEntryName(id, f.flags, out), 0);
    EXPECT_EQ(utf8(out), f.want);
    // Converting from the typed dotted name must give the same text as asking by id, whichever
    // form is wanted.
    ASSERT_EQ(DDSConvertEntryName(u16(".CN=drv.CN=DriverSet.O=system.T=TREE.").c_str(), f.flags, out), 0);
    EXPECT_EQ(utf8(out), f.want);
  }
  unicode out[DDS_MAX_DN_UNITS];
  EXPECT_EQ(DDSGetLocalEntryName(4242, 0, out), DDS_ERR_NO_SUCH_ENTRY);
  // A typeless conversion needs no entry; a typed one does.
  EXPECT_EQ(DDSConvertEntryName(u16("\\TREE\\x\\y").c_str(), DDS_NAME_LEADING_DOT, out), 0);
  EXPECT_EQ(utf8(out), ".y.x.TREE.");
  EXPECT_EQ(DDSConvertEntryName(u16("\\TREE\\x\\y").c_str(), DDS_NAME_TYPED, out), DDS_ERR_NO_SUCH_ENTRY);
}

TEST_F(DirectoryTest, ServerInfoAndSchemaIds) {
  unicode dn[514], tree[DDS_MAX_TREE_UNITS];
  uint32_t serverId = 0, version = 0;
  // Outputs that are not wanted may be null, as the last three are here and all but the name are
  // further down.
  ASSERT_EQ(DDSGetServerInfo(dn, tree, &serverId, &version, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(utf8(dn), "\\TREE\\system\\server");
  EXPECT_EQ(utf8(tree), "TREE");
  EXPECT_EQ(version, 1u);
  DDSID id = 0;
  ASSERT_EQ(DDSGetLocalEntryID(dn, &id), 0);
  EXPECT_EQ(id, serverId);
  // Failing a set number of times, then answering again.
  dirserver::failServerInfo(2);
  EXPECT_EQ(DDSGetServerInfo(dn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), DDS_ERR_NO_SUCH_ENTRY);
  EXPECT_EQ(DDSGetServerInfo(dn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), DDS_ERR_NO_SUCH_ENTRY);
  EXPECT_EQ(DDSGetServerInfo(dn, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // One answer, two failures and one more answer: failed calls are logged too.
  EXPECT_EQ(dirserver::calls("DDSGetServerInfo").size(), 4u);

  DDSID attr = 0, cls = 0;
  ASSERT_EQ(DDSGetLocalAttributeID(u16("Vantix-Command").c_str(), &attr), 0);
  EXPECT_EQ(DDSGetLocalAttributeID(u16("No-Such").c_str(), &attr), DDS_ERR_NO_SUCH_ATTRIBUTE);
  ASSERT_EQ(DDSGetLocalClassID(u16("Vantix-Driver").c_str(), &cls), 0);
  unicode name[DDS_MAX_DN_UNITS];
  ASSERT_EQ(DDSGetLocalClassName(cls, name), 0);
  EXPECT_EQ(utf8(name), "Vantix-Driver");
  // attr comes from the attribute lookups, so it names no class.
  EXPECT_EQ(DDSGetLocalClassName(attr, name), DDS_ERR_NO_SUCH_CLASS);
}

TEST_F(DirectoryTest, ContextsCarryBaseCurrentEntryAndFlags) {
  EXPECT_EQ(DDCSetContextFlags(ctx_, DDC_FLAG_TYPELESS, 0), 0);
  EXPECT_EQ(DDCContextFlags(ctx_), static_cast<int>(DDC_FLAG_TYPELESS));
  EXPECT_EQ(DDCSetContextBaseDN(ctx_, u16("TREE").c_str(), TypelessSlashDelims), 0);
  // A base must exist: a well-formed name with no entry behind it is refused.
  EXPECT_EQ(DDCSetContextBaseDN(ctx_, u16("TREE\\none").c_str(), TypelessSlashDelims), DDS_ERR_NO_SUCH_ENTRY);
  EXPECT_EQ(DDCSetContextLocal(ctx_, 0, 1), 0);
  // After DDCSetContextLocal the context has no current entry until one is set.
  EXPECT_EQ(DDCContextEntryID(ctx_), DDS_NO_ID);
  EXPECT_EQ(DDCSetContextEntryID(ctx_, setId_), 0);
  EXPECT_EQ(DDCSetContextEntryID(ctx_, 4242), DDS_ERR_NO_SUCH_ENTRY);
  // The refused id 4242 leaves the earlier current entry in place.
  EXPECT_EQ(DDCContextEntryID(ctx_), setId_);
  DDCContext dup = DDC_NO_CONTEXT;
  // The duplicate has a handle of its own but starts with the same current entry and flags, and
  // freeing it does not free ctx_, which is used again below.
  ASSERT_EQ(DDCDuplicateContext(ctx_, &dup), 0);
  EXPECT_NE(dup, ctx_);
  EXPECT_EQ(DDCContextEntryID(dup), setId_);
  EXPECT_EQ(DDCContextFlags(dup), static_cast<int>(DDC_FLAG_TYPELESS));
  EXPECT_EQ(DDCFreeContext(dup), 0);
  EXPECT_EQ(DDCFreeContext(dup), DDS_ERR_BAD_CONTEXT);
  EXPECT_EQ(DDCSetContextEntryID(dup, setId_), DDS_ERR_BAD_CONTEXT);
  // This call returns an id rather than an error code, so a freed context shows up as DDS_NO_ID.
  EXPECT_EQ(DDCContextEntryID(dup), DDS_NO_ID);
  unicode name[DDS_MAX_DN_UNITS];
  ASSERT_EQ(DDCGetIntegrationDriverSet(ctx_, name), 0);
  // The name is relative to the context's base, which is TREE here, so the tree's name is missing
  // from it.
  EXPECT_EQ(utf8(name), "system\\DriverSet");
  EXPECT_EQ(DDSLoginAsServer(ctx_), 0);
  EXPECT_EQ(DDCAuthenticateConnection(ctx_), 0);
}

// Lists hand out entry id and name pairs, go on over calls and end with a
// call that yields nothing; another filter starts afresh.
TEST_F(DirectoryTest, ListsGoOnOverCallsUntilOneYieldsNothing) {
  uint32_t a = addDriver("a"), b = addDriver("b"), c = addDriver("c");
  // A fourth entry below the set, which the class filter must pass over although the pattern *
  // matches its name.
  ASSERT_EQ(dirserver::admin::addEntry(set_, "not-a-driver", "Organizational Unit"), 0);
  ASSERT_EQ(DDCSetContextFlags(ctx_, DDC_FLAG_TYPELESS, 0), 0);
  ASSERT_EQ(DDCSetContextEntryID(ctx_, setId_), 0);
  auto cls = u16("Vantix-Driver"), all = u16("*");
  DDCListFilter filter{};
  filter.baseClass = cls.c_str();
  filter.rdn = all.c_str();
  // The records hold pointers to names, so the buffer must be aligned for them, not just for
  // bytes.
  alignas(8) unsigned char buf[4096];
  uint32_t count = 0;
  ASSERT_EQ(DDCListToBuffer(ctx_, &filter, DDC_EI_ENTRY_ID | DDC_EI_ENTRY_DN, sizeof buf, buf, &count), 0);
  ASSERT_EQ(count, 3u);
  const auto* rows = reinterpret_cast<const DDCEntryIDAndDN*>(buf);
  EXPECT_EQ(rows[0].entryID, a);
  EXPECT_EQ(rows[1].entryID, b);
  EXPECT_EQ(rows[2].entryID, c);
  // Each record takes 16 bytes: the id in four, four of padding, and an eight-byte pointer to the
  // name. The second id is therefore at offset 16.
  EXPECT_EQ(Get32(buf + 16), b);
  EXPECT_EQ(utf8(rows[2].entryDN), "\\TREE\\system\\DriverSet\\c");
  uint32_t handle = 0, delivered = 0;
  ASSERT_EQ(DDCGetContextIterationInfo(ctx_, DDC_VERB_LIST, &handle, &delivered), 0);
  EXPECT_EQ(delivered, 3u);
  ASSERT_EQ(DDCListToBuffer(ctx_, &filter, DDC_EI_ENTRY_ID | DDC_EI_ENTRY_DN, sizeof buf, buf, &count), 0);
  // The end is reported as success with a count of zero, so callers go on until they see it. Only
  // then does the iteration handle become DDS_NO_ID.
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(DDCGetContextIterationInfo(ctx_, DDC_VERB_LIST, &handle, &delivered), 0);
  EXPECT_EQ(handle, DDS_NO_ID);
  // A buffer with room for one name at a time; one too small for any.
  auto pattern = u16("?");
  filter.rdn = pattern.c_str();
  std::vector<uint32_t> seen;
  // The name \TREE\system\DriverSet\a has 24 units, 25 with its terminator, so 50 bytes; with the
  // 16-byte record that makes 66. One entry fits in 80 bytes and two do not.
  alignas(8) unsigned char small[80];  // one record and its name
  for (;;) {
    ASSERT_EQ(DDCListToBuffer(ctx_, &filter, DDC_EI_ENTRY_ID | DDC_EI_ENTRY_DN, sizeof small, small, &count), 0);
    if (count == 0) break;
    ASSERT_EQ(count, 1u);
    seen.push_back(Get32(small));
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{a, b, c}));
  // Too little room has to be an error: a count of zero would look like the end of the list.
  EXPECT_EQ(DDCListToBuffer(ctx_, &filter, DDC_EI_ENTRY_ID | DDC_EI_ENTRY_DN, 8, small, &count),
            DDS_ERR_INSUFFICIENT_BUFFER);
  // Without a filter: every subordinate; another filter in between restarts.
  ASSERT_EQ(DDCListToBuffer(ctx_, nullptr, DDC_EI_ENTRY_ID, sizeof buf, buf, &count), 0);
  // The three drivers and the organizational unit.
  EXPECT_EQ(count, 4u);
  auto sub = u16("Vantix-Subscriber");
  DDCListFilter subs{};
  subs.baseClass = sub.c_str();
  ASSERT_EQ(DDCSetContextEntryID(ctx_, a), 0);
  ASSERT_EQ(DDCListToBuffer(ctx_, &subs, DDC_EI_ENTRY_ID, sizeof buf, buf, &count), 0);
  // addDriver gives a driver a subscriber but no publisher, so the class filter finds one entry
  // here and none in the next list.
  EXPECT_EQ(count, 1u);
  auto pub = u16("Vantix-Publisher");
  DDCListFilter pubs{};
  pubs.baseClass = pub.c_str();
  ASSERT_EQ(DDCListToBuffer(ctx_, &pubs, DDC_EI_ENTRY_ID, sizeof buf, buf, &count), 0);
  EXPECT_EQ(count, 0u);
}

TEST_F(DirectoryTest, EntryInformationFieldsInBitOrder) {
  uint32_t id = addDriver("info");
  ASSERT_EQ(DDCSetContextEntryID(ctx_, id), 0);
  alignas(8) unsigned char buf[512];
  // Each bit adds a field to the output. The first one makes the record begin with the mask
  // itself, so a reader can tell which fields follow.
  const uint32_t fields = DDC_EI_OUTPUT_FIELDS | DDC_EI_ENTRY_ID | DDC_EI_SUBORDINATE_COUNT |
                          DDC_EI_CREATION_TS | DDC_EI_PARENT_ID | DDC_EI_BASE_CLASS | DDC_EI_ENTRY_DN;
  ASSERT_EQ(DDCGetEntryInfo(ctx_, fields, sizeof buf, buf), 0);
  const unsigned char* p = buf;
  // Offsets: mask 0, id 4, subordinate count 8, time stamp 12 to 19, parent 20. The stamp takes
  // eight bytes, four for the seconds and two each for replica and event.
  EXPECT_EQ(Get32(p), fields);
  EXPECT_EQ(Get32(p + 4), id);
  EXPECT_EQ(Get32(p + 8), 1u);        // the subscriber
  EXPECT_EQ(Get32(p + 12), kNow);     // creation time stamp: seconds, replica, event
  EXPECT_EQ(Get16(p + 16), 1u);
  EXPECT_EQ(Get32(p + 20), setId_);
  // The two names are stored as eight-byte pointers, so reading resumes on an aligned address
  // after the 24 bytes of numbers.
  p = static_cast<const unsigned char*>(AlignPtr(p + 24));
  EXPECT_EQ(utf8(static_cast<const unicode*>(GetPtr(p))), "Vantix-Driver");
  // This test does not set DDC_FLAG_TYPELESS, so the name carries its naming attributes, unlike
  // the names in the list test.
  EXPECT_EQ(utf8(static_cast<const unicode*>(GetPtr(p + 8))), "\\T=TREE\\O=system\\CN=DriverSet\\CN=info");
  // 24 bytes would hold the numbers but neither of the pointers, and the call fails rather than
  // filling in a part.
  EXPECT_EQ(DDCGetEntryInfo(ctx_, fields, 24, buf), DDS_ERR_INSUFFICIENT_BUFFER);
}

// A search's walk reads children a page at a time: the subtree still
// comes depth first, children in id order, across pages and levels.
TEST_F(DirectoryTest, SubtreeSearchComesDepthFirstAcrossPages) {
  const std::string top = "\\TREE\\system\\walk", a = top + "\\a";
  uint32_t walk = 0, aId = 0, bId = 0, xId = 0;
  ASSERT_EQ(dirserver::admin::addEntry("\\TREE\\system", "walk", "Organizational Unit", &walk), 0);
  ASSERT_EQ(dirserver::admin::addEntry(top, "a", "Organizational Unit", &aId), 0);
  ASSERT_EQ(dirserver::admin::addEntry(top, "b", "Organizational Unit", &bId), 0);
  std::vector<uint32_t> kids(600);
  for (size_t i = 0; i < kids.size(); ++i)
    ASSERT_EQ(dirserver::admin::addEntry(a, "k" + std::to_string(i), "Organizational Unit", &kids[i]), 0);
  // The newest entry sits below an early child of a's second page.
  ASSERT_EQ(dirserver::admin::addEntry(a + "\\k300", "x", "Organizational Unit", &xId), 0);
  // The order is walk, a, k0 to k300, x, k301 to k599, b: 604 ids in all. Although x was created
  // last, it must come straight after its parent k300, before the walk returns to the remaining
  // children of a.
  std::vector<uint32_t> expected = {walk, aId};
  for (size_t i = 0; i < kids.size(); ++i) {
    expected.push_back(kids[i]);
    if (i == 300) expected.push_back(xId);
  }
  expected.push_back(bId);

  ASSERT_EQ(DDCSetContextEntryID(ctx_, walk), 0);
  // Without captures the lambda converts to a plain function pointer, so the vector travels
  // through the data argument. Returning 0 lets the search go on.
  auto collect = [](DDCContext, const void* record, void* data) {
    // Only the entry id was asked for, so it is the first thing in the record.
    static_cast<std::vector<uint32_t>*>(data)->push_back(Get32(static_cast<const unsigned char*>(record)));
    return 0;
  };
  struct Case {
    uint32_t scope;
    int rc;
    std::vector<uint32_t> ids;
  };
  // The children scope leaves out both the starting entry and anything deeper, and an unknown
  // scope fails without calling back at all.
  const Case cases[] = {
      {DDC_SCOPE_SUBTREE, 0, expected},
      {DDC_SCOPE_CHILDREN, 0, {aId, bId}},
      {DDC_SCOPE_ENTRY, 0, {walk}},
      {7, DDS_ERR_INVALID_REQUEST, {}},
  };
  for (const Case& c : cases) {
    DDCSearchFilter f{};
    f.scope = c.scope;
    f.entryFlags = DDC_EI_ENTRY_ID;
    std::vector<uint32_t> seen;
    EXPECT_EQ(DDCSearchToCB(ctx_, &f, 512, collect, nullptr, nullptr, &seen), c.rc) << c.scope;
    EXPECT_EQ(seen, c.ids) << c.scope;
  }
}

// Values: DDCVALUE records from the buffer's start, names and data behind;
// a read goes on over calls; counting mode; a missing attribute.
TEST_F(DirectoryTest, ReadsHandValuesOutOverCalls) {
  ASSERT_EQ(DDCSetContextEntryID(ctx_, setId_), 0);
  auto attr = u16("Vantix-Command");
  for (int i = 0; i < 5; ++i) {
    // The clock moves on a second for each value, giving stamps from kNow to kNow + 4. The stamp
    // check and the callback's stopping point below both rely on this.
    dirserver::setClock(kNow + static_cast<uint32_t>(i));
    std::string v = "<command n=\"" + std::to_string(i) + "\"/>";
    ASSERT_EQ(dirserver::admin::addValue(set_, "Vantix-Command", SYN_OCTET_STRING,
                                         dirstore::Bytes(v.begin(), v.end())), 0);
  }
  // The list of attribute names ends with a null pointer.
  const unicode* names[] = {attr.c_str(), nullptr};
  DDCReadFilter filter{};
  filter.attributes = names;
  alignas(8) unsigned char buf[4096];
  uint32_t count = 0;
  ASSERT_EQ(DDCReadToBuffer(ctx_, &filter, DDC_INFO_VALUE_INFO, sizeof buf, sizeof buf, buf, &count), 0);
  ASSERT_EQ(count, 5u);
  // v stays a view of buf, so after each later read into buf it shows that call's values, as the
  // loop below uses it.
  const auto* v = reinterpret_cast<const DDCVALUE*>(buf);
  EXPECT_EQ(utf8(v[0].attrName), "Vantix-Command");
  EXPECT_EQ(v[0].attrName, v[4].attrName);  // one copy of the name per call
  EXPECT_EQ(v[0].syntax, static_cast<uint32_t>(SYN_OCTET_STRING));
  EXPECT_EQ(v[3].stamp.seconds, kNow + 3);
  // The data is counted by size and not taken to be terminated, so the string is built from both.
  EXPECT_EQ(std::string(static_cast<const char*>(v[3].data), v[3].size), "<command n=\"3\"/>");
  ASSERT_EQ(DDCReadToBuffer(ctx_, &filter, DDC_INFO_VALUE_INFO, sizeof buf, sizeof buf, buf, &count), 0);
  EXPECT_EQ(count, 0u);
  // The smaller of the two sizes bounds a call.
  std::vector<std::string> seen;
  for (;;) {
    // 120 bytes let through one value at a time: five calls deliver and a sixth ends the loop.
    // With 40 bytes not even one fits, which is an error and not an empty result.
    ASSERT_EQ(DDCReadToBuffer(ctx_, &filter, DDC_INFO_VALUES, 120, sizeof buf, buf, &count), 0);
    if (count == 0) break;
    EXPECT_EQ(count, 1u);
    seen.emplace_back(static_cast<const char*>(v[0].data), v[0].size);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(DDCReadToBuffer(ctx_, &filter, DDC_INFO_VALUES, 40, sizeof buf, buf, &count),
            DDS_ERR_INSUFFICIENT_BUFFER);
  // Counting follows the same pattern as reading: the first call reports 5 and the next reports 0
  // to mark the end, so a caller adds up the counts.
  uint32_t total = 0;
  ASSERT_EQ(DDCReadToBuffer(ctx_, &filter, DDC_INFO_COUNT, 512, 512, buf, &count), 0);
  total += count;
  ASSERT_EQ(DDCReadToBuffer(ctx_, &filter, DDC_INFO_COUNT, 512, 512, buf, &count), 0);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(count, 0u);
  auto none = u16("Vantix-LogLimit");
  const unicode* missing[] = {none.c_str(), nullptr};
  DDCReadFilter other{};
  other.attributes = missing;
  EXPECT_EQ(DDCReadToBuffer(ctx_, &other, DDC_INFO_VALUES, 256, 256, buf, &count), DDS_ERR_NO_SUCH_ATTRIBUTE);
  // The attribute is missing here as well, yet the unknown information type decides the error, so
  // the request is checked first.
  EXPECT_EQ(DDCReadToBuffer(ctx_, &other, 2, 256, 256, buf, &count), DDS_ERR_INVALID_REQUEST);
  // Through a callback: every value, on this thread, stopped by a nonzero answer.
  struct Seen {
    int calls = 0;
  } cb;
  auto callback = [](DDCContext, const DDCVALUE* value, void* data) {
    auto* s = static_cast<Seen*>(data);
    ++s->calls;
    return value->stamp.seconds == kNow + 2 ? 7 : 0;
  };
  // The first two values have stamps kNow and kNow + 1 and get 0. The third has kNow + 2 and gets
  // 7, which ends the read after three calls and becomes its result.
  EXPECT_EQ(DDCReadToCB(ctx_, &filter, DDC_INFO_VALUES, 65536, callback, &cb), 7);
  EXPECT_EQ(cb.calls, 3);
}

TEST_F(DirectoryTest, ModifyAppliesAllChangesOrNone) {
  ASSERT_EQ(DDCSetContextEntryID(ctx_, setId_), 0);
  auto log = u16("Vantix-StatusLog"), last = u16("Vantix-LastLogTime");
  // The hexadecimal text is the same number in 32-bit two's complement: 0x30F is 783, and its
  // negative is 0xFFFFFCF1.
  auto t = u16("1700000000"), e = u16("\r\nError = -783 [0xFFFFFCF1]\r\n"), m = u16("failed\r\n"),
       d = u16("DriverDN Not Provided");
  const unicode* texts[] = {t.c_str(), e.c_str(), m.c_str(), d.c_str()};
  DDCCILIST list{4, texts};
  // The second change points at this variable, so assigning to it later changes what the next call
  // writes without rebuilding the change.
  uint32_t seconds = kNow;
  DDCVALUE changes[2] = {};
  changes[0].operation = DDC_OP_OVERWRITE_VALUE;
  changes[0].syntax = SYN_CI_LIST;
  changes[0].size = 99;  // not used for a list
  changes[0].attrName = log.c_str();
  changes[0].data = &list;
  changes[1].operation = DDC_OP_OVERWRITE_VALUE;
  changes[1].syntax = SYN_TIME;
  changes[1].size = 4;
  changes[1].attrName = last.c_str();
  changes[1].data = &seconds;
  ASSERT_EQ(DDCModifyEntry(ctx_, 2, changes), 0);
  seconds = kNow + 5;
  ASSERT_EQ(DDCModifyEntry(ctx_, 1, &changes[1]), 0);
  std::vector<dirstore::Value> values;
  ASSERT_EQ(dirserver::admin::values(set_, "Vantix-LastLogTime", &values), 0);
  ASSERT_EQ(values.size(), 1u);  // single-valued: replaced
  uint32_t stored = 0;
  std::memcpy(&stored, values[0].bytes.data(), 4);
  EXPECT_EQ(stored, kNow + 5);
  // Adding the list again fails, and takes the other change of the call with it.
  changes[0].operation = DDC_OP_ADD_VALUE;
  seconds = kNow + 9;
  // The time would have become kNow + 9, but the read below still finds kNow + 5.
  EXPECT_EQ(DDCModifyEntry(ctx_, 2, changes), DDS_ERR_DUPLICATE_VALUE);
  values.clear();
  ASSERT_EQ(dirserver::admin::values(set_, "Vantix-LastLogTime", &values), 0);
  std::memcpy(&stored, values[0].bytes.data(), 4);
  EXPECT_EQ(stored, kNow + 5);
  // The list reads back as the same four texts, and is removed by its value.
  alignas(8) unsigned char buf[4096];
  uint32_t count = 0;
  const unicode* names[] = {log.c_str(), nullptr};
  DDCReadFilter filter{};
  filter.attributes = names;
  ASSERT_EQ(DDCReadToBuffer(ctx_, &filter, DDC_INFO_VALUE_INFO, sizeof buf, sizeof buf, buf, &count), 0);
  ASSERT_EQ(count, 1u);
  // Copies the record but not what it points to: the name and the list still lie in buf, so buf
  // must not be reused until the value has been removed.
  DDCVALUE back = reinterpret_cast<const DDCVALUE*>(buf)[0];
  const auto* l = static_cast<const DDCCILIST*>(back.data);
  ASSERT_EQ(l->count, 4u);
  EXPECT_EQ(utf8(l->list[1]), "\r\nError = -783 [0xFFFFFCF1]\r\n");
  back.operation = DDC_OP_REMOVE_VALUE;
  ASSERT_EQ(DDCModifyEntry(ctx_, 1, &back), 0);
  // The same removal again fails, since the value has gone.
  EXPECT_EQ(DDCModifyEntry(ctx_, 1, &back), DDS_ERR_NO_SUCH_VALUE);
  DDCVALUE clear{};
  clear.operation = DDC_OP_CLEAR_ATTRIBUTE;
  clear.attrName = last.c_str();
  EXPECT_EQ(DDCModifyEntry(ctx_, 1, &clear), 0);
  // Clearing needs only the attribute's name, and clearing one that has no values left is an
  // error, not a silent success.
  EXPECT_EQ(DDCModifyEntry(ctx_, 1, &clear), DDS_ERR_NO_SUCH_ATTRIBUTE);
  clear.operation = 4;
  EXPECT_EQ(DDCModifyEntry(ctx_, 1, &clear), DDS_ERR_INVALID_REQUEST);
  DDCContext fresh = DDC_NO_CONTEXT;
  ASSERT_EQ(DDCCreateContext(nullptr, &fresh), 0);
  // The change still carries the unknown operation 4, but the missing current entry is reported
  // before it.
  EXPECT_EQ(DDCModifyEntry(fresh, 1, &clear), DDS_ERR_NO_SUCH_ENTRY);  // no current entry
  DDCFreeContext(fresh);
}

TEST_F(DirectoryTest, DriverStatesTimestampsAndResync) {
  uint32_t drv = addDriver("drv");
  (void)drv;
  ASSERT_EQ(DDCSetContextBaseDN(ctx_, u16("TREE").c_str(), TypelessSlashDelims), 0);
  DDCIntegrationDriverState s{};
  auto name = u16("\\TREE\\system\\DriverSet\\drv");
  std::memcpy(s.dnDriver, name.c_str(), (name.size() + 1) * 2);
  ASSERT_EQ(DDCGetIntegrationDriverState(ctx_, &s), 0);
  // Reading a driver without a stored state succeeds and gives 0, rather than failing.
  EXPECT_EQ(s.driverState, 0u);  // never written
  s.driverState = 2;
  ASSERT_EQ(DDCSetIntegrationDriverState(ctx_, &s), 0);
  // A second record, still zero, so the 2 read back must come from the store and not from s. It
  // also shows that the full and the relative name reach the same driver.
  DDCIntegrationDriverState relative{};
  auto rel = u16("system\\DriverSet\\drv");  // below the context's base
  std::memcpy(relative.dnDriver, rel.c_str(), (rel.size() + 1) * 2);
  ASSERT_EQ(DDCGetIntegrationDriverState(ctx_, &relative), 0);
  EXPECT_EQ(relative.driverState, 2u);
  auto gone = u16("\\TREE\\system\\DriverSet\\gone");
  std::memcpy(relative.dnDriver, gone.c_str(), (gone.size() + 1) * 2);
  EXPECT_EQ(DDCGetIntegrationDriverState(ctx_, &relative), DDS_ERR_NO_SUCH_ENTRY);
  uint32_t sub = 0;
  ASSERT_EQ(dirserver::admin::resolve(set_ + "\\drv\\Subscriber", &sub), 0);
  ASSERT_EQ(DDCUpdateDriverTimestamp(ctx_, sub, kNow - 10), 0);
  // The time stamp is kept under the id of the subscriber, not the driver's own, and is read back
  // with that same id.
  EXPECT_EQ(dirserver::admin::driverTimestamp(sub), kNow - 10);
  EXPECT_EQ(DDCUpdateDriverTimestamp(ctx_, 4242, kNow), DDS_ERR_NO_SUCH_ENTRY);
  EXPECT_EQ(DDCReSyncDriver(ctx_, 0, name.c_str()), 0);
  EXPECT_EQ(DDCReSyncDriver(ctx_, 0, gone.c_str()), DDS_ERR_NO_SUCH_ENTRY);
  auto resyncs = dirserver::calls("DDCReSyncDriver");
  // The refused resync is logged as well as the accepted one, in call order.
  ASSERT_EQ(resyncs.size(), 2u);
  EXPECT_EQ(resyncs[0].detail, "\\TREE\\system\\DriverSet\\drv flags 0");
}

TEST_F(DirectoryTest, ServerConversionsReportZeroOnSuccess) {
  char local[8];
  auto text = u16("abc");
  EXPECT_EQ(UniToLocal(0, 0, 0, 0, text.c_str(), sizeof local, local), 0);
  EXPECT_STREQ(local, "abc");
  // Eight letters and the terminator need nine bytes. The text is not cut to fit: the call fails
  // and leaves an empty string.
  EXPECT_EQ(UniToLocal(0, 0, 0, 0, u16("abcdefgh").c_str(), sizeof local, local), DDS_ERR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(local, "");
  const unicode lone[] = {'a', 0xD800, 0};  // a lone surrogate has no local form
  EXPECT_EQ(UniToLocal(0, 0, 0, 0, lone, sizeof local, local), DDS_ERR_NO_CHARACTER_MAPPING);
  // With DefaultLocalNoMap a unit that cannot be mapped becomes a question mark instead of failing
  // the whole conversion.
  EXPECT_EQ(UniToLocal(0, 0, DefaultLocalNoMap, 0, lone, sizeof local, local), 0);
  EXPECT_STREQ(local, "a?");
  unicode back[4];
  // The size is given in bytes, not units: back has 8 bytes, enough for abc and its terminator.
  // The text abcd would need 10, so it is refused and back is left empty.
  EXPECT_EQ(UniFromLocal(0, 0, 0, 0, "abc", sizeof back, back), 0);
  EXPECT_EQ(utf8(back), "abc");
  EXPECT_EQ(UniFromLocal(0, 0, 0, 0, "abcd", sizeof back, back), DDS_ERR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(DSunilen(text.c_str()), 3u);
  EXPECT_EQ(DSuniicmp(u16("ABC").c_str(), text.c_str()), 0);
}

}  // namespace
