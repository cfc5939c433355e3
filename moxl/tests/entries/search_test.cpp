// Searches through callbacks: the filter and expression as the library
// gets them, entries and their values, continuations, the partition form.
#include <cstdio>
#include <functional>

#include "entries/entry_objects.h"

namespace moxltest {
namespace {

// Checks what a search hands to the library and what comes back through the callback doubles. Each
// test starts with three entries, of which two share a surname and one has a description, so a
// filter can be told by the names it picks. search() passes whatever doubles the members hold at
// that moment, and found() reads the names back from entries_. A double goes on counting until it
// is replaced, so a test that searches again and needs a clean count makes a new one first.
constexpr const char* kSearchSig =
    "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXSearchFilter;Ltarvex/moxel/MXEntryInfoCB;Ltarvex/moxel/MXReadCB;"
    "Ltarvex/moxel/MXSearchContextCB;)V";
// Returns a Java long, wide enough for an unsigned 32-bit count, where searchToCB returns nothing.
constexpr const char* kPartitionSig =
    "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXSearchFilter;Ltarvex/moxel/MXEntryInfoCB;Ltarvex/moxel/MXReadCB;"
    "Ltarvex/moxel/MXSearchReferralCB;)J";

class Search : public EntryWorld {
 protected:
  // The entries come after the base set-up because add() and text() name everything below the
  // test's own entry.
  void SetUp() override {
    EntryWorld::SetUp();
    for (const char* name : {"ann", "ben", "cat"}) add("", name);
    text("ann", "Surname", u"Smith");
    text("ben", "Surname", u"Smith");
    text("ben", "Description", u"manager");
    text("cat", "Surname", u"Jones");
    entries_ = callback("MXEntryInfoCB");
    values_ = callback("MXReadCB");
    contexts_ = callback("MXSearchContextCB");
  }
  void search(jobject filter) {
    jni().callStaticVoid(kMoxelClass, "searchToCB", kSearchSig, contextAt(""), filter, entries_, values_, contexts_);
  }
  // Argument 1 of a recorded call is the entry information. The reads leave local references
  // behind, which matters when there are hundreds of entries.
  std::vector<std::string> found() {
    std::vector<std::string> names;
    for (jint i = 0; i < callCount(entries_); ++i) names.push_back(textField(callArg(entries_, i, 1), "entryRDN"));
    return names;
  }
  jobject entries_ = nullptr, values_ = nullptr, contexts_ = nullptr;
};

TEST_F(Search, ExpressionsSelectTheEntries) {
  struct Case {
    const char* what;
    std::function<jobject()> exp;
    std::vector<std::string> names;
  };
  // The stored value is "Smith"; the match holds because this kind of value ignores case.
  auto smith = [&] { return leaf(ciValue("Surname", "SMITH")); };
  Case cases[] = {
      {"equal", smith, {"ann", "ben"}},
      {"and", [&] { return op(1, {smith(), leaf(ciValue("Description", "manager"))}); }, {"ben"}},
      {"or", [&] { return op(2, {leaf(ciValue("Surname", "Jones")), leaf(ciValue("Description", "manager"))}); },
       {"ben", "cat"}},
      {"not", [&] { return op(3, {smith()}); }, {"cat"}},
  };
  for (const Case& c : cases) {
    // A fresh double, or found() would also return the names of the earlier cases.
    entries_ = callback("MXEntryInfoCB");
    jobject f = searchFilter(c.exp());
    setLong(f, "scope", 1);
    setLong(f, "entryFlags", 0x1000);
    search(f);
    EXPECT_EQ(caught(), none()) << c.what;
    EXPECT_EQ(found(), c.names) << c.what;
  }
  auto recorded = calls("DDCSearchToCB");
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[1].arg("sexp")->text(), "and(eq(Surname:3),eq(Description:3))");
  // 0x1000 comes from the filter and 0x2 is added on the way, so the entry ID is requested even
  // where the filter does not ask for it.
  EXPECT_EQ(recorded[1].arg("entryFlags")->number(), 0x1002u);
  EXPECT_EQ(recorded[1].arg("bufferSize")->number(), 64512u);
}

TEST_F(Search, ValuesAndContinuations) {
  jobject f = searchFilter(leaf(ciValue("Surname", "smith")));
  setLong(f, "scope", 2);
  setLong(f, "valueInfoType", 1);
  // With a break after each entry, two matches give two continuation calls, the last entry's
  // included.
  setLong(f, "maxObjectsBeforeBreak", 1);
  setObject(f, "rfilter", "Ltarvex/moxel/MXReadFilter;", make("tarvex/moxel/MXReadFilter", "()V"));
  search(f);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(callCount(entries_), 2);
  EXPECT_EQ(setters(callArg(entries_, 0, 1)), "EntryID");  // entryFlags 0 still asks for the id
  EXPECT_EQ(callCount(values_), 3);                         // ann's Surname, ben's Description and Surname
  EXPECT_EQ(textField(callArg(values_, 1, 1), "string"), "manager");
  ASSERT_EQ(callCount(contexts_), 2);
  EXPECT_EQ(shown(callArg(contexts_, 1, 4)), "2");
  EXPECT_EQ(callArg(contexts_, 1, 2), nullptr);  // nothing after the last
  // JNI references to one object can differ in value, so identity needs IsSameObject rather than
  // ==.
  EXPECT_TRUE(env()->IsSameObject(callArg(contexts_, 0, 0), callArg(entries_, 0, 0)));
}

// More entries than the library lays out at a time: every one arrives in
// order, and a break at a batch's end names the first entry of the next.
TEST_F(Search, ManyEntriesInOrderWithBreaksNamingTheNext) {
  std::vector<std::string> names = {"ann", "ben", "cat"};
  for (int i = 0; i < 597; ++i) {
    char rdn[8];
    // Three digits keep name order and creation order the same; "u596" with its terminator takes
    // five of the eight bytes.
    std::snprintf(rdn, sizeof rdn, "u%03d", i);
    add("", rdn);
    names.push_back(rdn);
  }
  jobject f = searchFilter();
  setLong(f, "scope", 1);
  setLong(f, "entryFlags", 0x1000);
  // 600 entries reach a break at 256 and at 512; the 88 left over reach none, hence two calls.
  setLong(f, "maxObjectsBeforeBreak", 256);
  search(f);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(env()->PushLocalFrame(4096), 0);  // room for this test's own references to 600 entries
  EXPECT_EQ(found(), names);
  env()->PopLocalFrame(nullptr);
  ASSERT_EQ(callCount(contexts_), 2);
  for (jint c = 0; c < 2; ++c) {
    // For c = 0 this is 255: names[255] is "u252", the next is "u253", and the count in argument 4
    // is 256.
    const size_t last = 256u * static_cast<size_t>(c + 1) - 1;
    EXPECT_NE(shown(callArg(contexts_, c, 1)).find(names[last]), std::string::npos) << c;
    EXPECT_NE(shown(callArg(contexts_, c, 2)).find(names[last + 1]), std::string::npos) << c;
    EXPECT_EQ(shown(callArg(contexts_, c, 4)), std::to_string(last + 1)) << c;
  }
}

// An exception thrown by a callback reaches the caller as it is, while a nonzero result becomes
// the bridge's own exception with that number as its code.
TEST_F(Search, CallbackResultsAndFailures) {
  entries_ = callback("MXEntryInfoCB", 0, 0);  // the first entry throws
  search(searchFilter());
  EXPECT_EQ(caught(), java("java.lang.IllegalStateException", "callback 0"));
  EXPECT_EQ(callCount(entries_), 1);
  entries_ = callback("MXEntryInfoCB", 17);
  search(searchFilter());
  EXPECT_EQ(caught(), mx("searchToCB", 17));
  EXPECT_EQ(callCount(entries_), 1);
  // A callback object without its method: no call, no exception of the
  // bridge's own (the machine's lookup error stays).
  dirserver::clearCalls();
  auto searchToCB = reinterpret_cast<void (*)(JNIEnv*, jclass, jobject, jobject, jobject, jobject, jobject)>(
      native("Java_tarvex_moxel_Moxel_searchToCB"));
  searchToCB(env(), nullptr, contextAt(""), searchFilter(), entries_, values_,
             make("com/tarvex/testbed/moxel/BareObject", "()V"));
  EXPECT_EQ(caught().cls, "java.lang.NoSuchMethodError");
  // A filter that does not convert: no call either.
  jobject bad = searchFilter(op(1, {nullptr}));
  search(bad);
  EXPECT_EQ(caught(), npe("GetDDCSearchExp"));
  search(nullptr);
  EXPECT_EQ(caught(), npe("searchToCB"));
  // The log was cleared before the three failing calls, so this covers them all.
  EXPECT_TRUE(calls("DDCSearchToCB").empty());
}

TEST_F(Search, PartitionSearchCount) {
  jobject referrals = callback("MXSearchReferralCB");
  auto partition = [&](jobject filter) {
    return env()->CallStaticLongMethod(jni().cls(kMoxelClass),
                                       env()->GetStaticMethodID(jni().cls(kMoxelClass), "searchFromPartition", kPartitionSig),
                                       contextAt(""), filter, entries_, values_, referrals);
  };
  jobject f = searchFilter(leaf(ciValue("Surname", "Smith")));
  setLong(f, "scope", 1);
  EXPECT_EQ(partition(f), 2);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(calls("DDCSearchFromPartition").at(0).arg("partitionFlags")->number(), 4u);
  dirserver::scriptReply("DDCSearchFromPartition", dirserver::Reply{0, {}});
  EXPECT_EQ(partition(f), 0);  // the library set no count
  // Four 0xFF bytes are the largest unsigned 32-bit count; widening it with its sign would give
  // -1.
  dirserver::scriptReply("DDCSearchFromPartition", dirserver::Reply{0, {{0xFF, 0xFF, 0xFF, 0xFF}}});
  EXPECT_EQ(partition(f), 4294967295LL);
  EXPECT_EQ(caught(), none());
}

}  // namespace
}  // namespace moxltest
