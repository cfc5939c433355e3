// Natives on entries: information, lists, directory names, reads into an
// MXEntry, a callback or an MXValue[], the positions of an MXEntry, and
// the changes.
#include <cstring>

#include "alloc_failure.h"
#include "entries/entry_objects.h"
#include "entries/value_chain.h"
#include "tarvex_moxel_Moxel.h"

namespace moxltest {
namespace {

using testsupport::u16;

// readEntry is overloaded, so the signature picks the form: this one returns nothing and fills the
// MXEntry passed last.
constexpr const char* kEntrySig = "(Ltarvex/moxel/MXContext;JLtarvex/moxel/MXReadFilter;Ltarvex/moxel/MXEntry;)V";
// The form without a destination object: it has one parameter fewer and hands back a new
// MXValue[].
constexpr const char* kArraySig = "(Ltarvex/moxel/MXContext;JLtarvex/moxel/MXReadFilter;)[Ltarvex/moxel/MXValue;";

// Lowest byte first, so le32(30000), which is 0x7530, gives 30 75 00 00. Scripted replies use it
// for the words the library would write into the buffer.
std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Shared ground for the tests of natives that work on entries. The helpers call the Java methods
// and do not look at exceptions, so a test has to ask caught() itself after using one.
class Entries : public EntryWorld {
 protected:
  // alice (CN, Description, Surname), bob (Surname), and a container "unit".
  void seedPeople() {
    // The order of these calls matters to the tests: lists are expected to give alice, bob, unit
    // at indexes 0, 1 and 2, and alice's values to sit at positions 1, 2 and 3.
    alice_ = add("", "alice");
    text("alice", "CN", u"alice");
    text("alice", "Description", u"first");
    text("alice", "Surname", u"Smith");
    bob_ = add("", "bob");
    text("bob", "Surname", u"Jones");
    unit_ = add("", "unit", "Organizational Unit");
  }
  // Reads with a null filter, so all values come back. The entry passed in is returned, which lets
  // a caller wrap make() in the call; it comes back even when the read threw.
  jobject readInto(jobject ctx, jobject entry, jlong infoType = 1) {
    jni().callStaticVoid(kMoxelClass, "readEntry", kEntrySig, ctx, infoType, static_cast<jobject>(nullptr), entry);
    return entry;
  }
  jint valueCount(jobject entry) { return jni().callInt(entry, "getValueCount", "()I"); }
  // Positions start at 1. Position 0 and positions past the count give null without an exception.
  jobject valueAt(jobject entry, jint i) {
    return jni().callObject(entry, "getValueAtCursor", "(I)Ltarvex/moxel/MXValue;", i);
  }
  // Gives the position from 1, or 0 when an entry that has values lacks the name. A null name is
  // passed on as a Java null to reach the NullPointerException case.
  jint find(jobject entry, const char* name) {
    return jni().callInt(entry, "findValueCursor", "(Ljava/lang/String;)I", name ? jni().str(name) : nullptr);
  }
  void cleanup(jobject entry) { jni().callVoid(entry, "cleanup", "()V"); }
  uint32_t alice_ = 0, bob_ = 0, unit_ = 0;
};

TEST_F(Entries, EntryInformationAndLists) {
  seedPeople();
  // The mask asks for two fields, 0x2 for the id and 0x1000 for the RDN.
  jobject info = jni().callStaticObject(kMoxelClass, "getEntryInfo",
                                        "(Ltarvex/moxel/MXContext;I)Ltarvex/moxel/MXEntryInfo;", contextAt("alice"),
                                        static_cast<jint>(0x2 | 0x1000));
  ASSERT_EQ(caught(), none());
  // The whole string is compared, so a setter called for a field outside the mask would fail the
  // test too.
  EXPECT_EQ(setters(info), "EntryID EntryRDN");
  // Java has only a signed int for the id; the cast brings back the unsigned value the store uses.
  EXPECT_EQ(static_cast<uint32_t>(intField(info, "entryID")), alice_);
  EXPECT_EQ(textField(info, "entryRDN"), "alice");

  jobject ctx = contextAt("");
  jobject cb = callback("MXEntryInfoCB");
  jni().callStaticVoid(kMoxelClass, "listToCB",
                       "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXListFilter;ILtarvex/moxel/MXEntryInfoCB;)V", ctx,
                       static_cast<jobject>(nullptr), static_cast<jint>(0), cb);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(callCount(cb), 3);  // every entry, with its id
  EXPECT_EQ(static_cast<uint32_t>(intField(callArg(cb, 0, 1), "entryID")), alice_);
  EXPECT_EQ(static_cast<uint32_t>(intField(callArg(cb, 2, 1), "entryID")), unit_);
  // The first argument of the callback is the caller's own context object, not a copy of it.
  EXPECT_TRUE(env()->IsSameObject(callArg(cb, 1, 0), ctx));

  jobject enumerator = make("tarvex/moxel/MXListEnumerator", "()V");
  const char* enumSig = "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXListFilter;ILtarvex/moxel/MXListEnumerator;)I";
  // The mask is 0x1000 alone this time, without the id, and the result is the number of entries
  // placed in the enumerator.
  EXPECT_EQ(jni().callStaticInt(kMoxelClass, "listToMXListEnumerator", enumSig, ctx, static_cast<jobject>(nullptr),
                                static_cast<jint>(0x1000), enumerator),
            3);
  EXPECT_EQ(caught(), none());
  // 4096 is 0x1000 in decimal. This form passes the caller's mask on as it is, while listToCB adds
  // the id bit to it.
  EXPECT_NE(calls("DDCListToBuffer").at(0).detail.find("fields 4096 "), std::string::npos);  // unchanged
  jobjectArray elements = static_cast<jobjectArray>(objectField(enumerator, "listElements", "[Ltarvex/moxel/MXEntryInfo;"));
  ASSERT_EQ(env()->GetArrayLength(elements), 3);
  EXPECT_EQ(textField(env()->GetObjectArrayElement(elements, 1), "entryRDN"), "bob");
  // No id was asked for, so only the RDN setter ran.
  EXPECT_EQ(setters(env()->GetObjectArrayElement(elements, 2)), "EntryRDN");
  // The list is over: the next call finds nothing and leaves the enumerator alone.
  jobject untouched = make("tarvex/moxel/MXListEnumerator", "()V");
  // The same context as before has to be used, since the end of the list is known through it. A
  // fresh enumerator shows whether anything gets written to it.
  EXPECT_EQ(jni().callStaticInt(kMoxelClass, "listToMXListEnumerator", enumSig, ctx, static_cast<jobject>(nullptr),
                                static_cast<jint>(0x1000), untouched),
            0);
  EXPECT_EQ(objectField(untouched, "listElements", "[Ltarvex/moxel/MXEntryInfo;"), nullptr);
  EXPECT_EQ(caught(), none());
}

TEST_F(Entries, ListToCBAsksForTheEntryId) {
  seedPeople();
  jobject cb = callback("MXEntryInfoCB");
  jni().callStaticVoid(kMoxelClass, "listToCB",
                       "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXListFilter;ILtarvex/moxel/MXEntryInfoCB;)V",
                       contextAt(""), static_cast<jobject>(nullptr), static_cast<jint>(0), cb);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(calls("DDCListToCB").size(), 1u);
  // Java passed a mask of 0, yet the library is asked for 2, the entry id. NativeEntryInfoCB
  // compares that id with the last one to drop repeated entries.
  EXPECT_NE(calls("DDCListToCB")[0].detail.find("fields 2"), std::string::npos);
  EXPECT_EQ(setters(callArg(cb, 0, 1)), "EntryID");
  // A callback object without the method: refused before any call.
  dirserver::clearCalls();
  // Taken by its exported name and called directly, so that an object of another class can stand
  // where the Java signature names MXEntryInfoCB.
  auto listToCB = reinterpret_cast<void (*)(JNIEnv*, jclass, jobject, jobject, jint, jobject)>(
      native("Java_tarvex_moxel_Moxel_listToCB"));
  listToCB(env(), nullptr, contextAt(""), nullptr, 0, make("com/tarvex/testbed/moxel/BareObject", "()V"));
  EXPECT_EQ(caught(), iae("listToCB"));
  // The list made earlier in this test was cleared from the record above, so an empty record here
  // means the refusal came before the library was reached.
  EXPECT_TRUE(calls("DDCListToCB").empty());
}

TEST_F(Entries, DirectoryNames) {
  seedPeople();
  // A second container gives the patterns something to tell apart: "unit*" matches both, "*2" only
  // this one.
  add("", "unit2", "Organizational Unit");
  const char* sig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;)[Ljava/lang/String;";
  jobject ctx = contextAt("");
  EXPECT_EQ(jni().texts(jni().callStaticObject(kMoxelClass, "listDirectories", sig, ctx, jni().str("unit*"))),
            (std::vector<std::string>{"unit", "unit2"}));
  // A null pattern matches all directories. The result is 2 and not 4, because alice and bob are
  // not containers.
  EXPECT_EQ(jni().texts(jni().callStaticObject(kMoxelClass, "listDirectories", sig, ctx, static_cast<jobject>(nullptr))).size(), 2u);
  jobject dirs = callback("MXListDirsCB");
  // The overload with a callback returns nothing and delivers each name as argument 1 of a call.
  jni().callStaticVoid(kMoxelClass, "listDirectories",
                       "(Ltarvex/moxel/MXContext;Ljava/lang/String;Ltarvex/moxel/MXListDirsCB;)V", ctx,
                       jni().str("*2"), dirs);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(callCount(dirs), 1);
  EXPECT_EQ(shown(callArg(dirs, 0, 1)), "unit2");
  // 33 characters and the terminator take 34 units, one more than the pattern may have.
  jni().callStaticObject(kMoxelClass, "listDirectories", sig, ctx, jni().str(std::string(33, 'x')));
  EXPECT_EQ(caught(), iae("listDirectories (to array)"));  // longer than its 33 units
  // These two are the successful array calls above. The callback form is not recorded under this
  // name, and the pattern that was too long never got this far.
  EXPECT_EQ(calls("DDCListDirectoriesToBuffer").size(), 2u);
}

TEST_F(Entries, DirectoryNamesRetryWithTheNeededSize) {
  const char* sig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;)[Ljava/lang/String;";
  jobject ctx = contextAt("");
  struct Case {
    // The size each scripted reply says it needs, in the order of the calls.
    std::vector<uint32_t> needed;
    // The buffer size each call is expected to offer; its length is also the expected number of
    // calls.
    std::vector<uint32_t> sizes;
  } cases[] = {{{30000, 30000}, {20480, 38192}}, {{30000, 50000, 70000}, {20480, 38192, 58192}}};
  // A first buffer of 20480 bytes is too small for 30000, so the next one has 30000 + 8192 = 38192
  // bytes. In the first case that is enough and the calls stop at two. In the second the reply
  // then asks for 50000, giving 50000 + 8192 = 58192 for the third call.
  for (const Case& c : cases) {
    dirserver::clearCalls();
    // The first word of a reply is the needed size and the second the number of names. Replies are
    // used up in order, one for each call.
    for (uint32_t n : c.needed) dirserver::scriptReply("DDCListDirectoriesToBuffer", dirserver::Reply{0, {le32(n), le32(0)}});
    jobject names = jni().callStaticObject(kMoxelClass, "listDirectories", sig, ctx, jni().str("x"));
    EXPECT_EQ(caught(), none());
    // In the second case the third reply asks for 70000, more than the 58192 offered, but no
    // fourth call follows. Its count of 0 gives an empty array and no exception.
    EXPECT_TRUE(jni().texts(names).empty());  // the last answer is used
    auto recorded = calls("DDCListDirectoriesToBuffer");
    ASSERT_EQ(recorded.size(), c.sizes.size());
    for (size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(recorded[i].arg("bufferSize")->number(), c.sizes[i]);
  }
  // Drops any scripted reply still waiting, so that the next call gets the one set below.
  dirserver::clearReplies();
  // A count past the buffer's slots is refused.
  dirserver::scriptReply("DDCListDirectoriesToBuffer", dirserver::Reply{0, {le32(100), le32(5000)}});
  // The reported size of 100 is below 20480, so there is no retry. The count of 5000 is what gets
  // the reply refused, although the library's own result was 0.
  jni().callStaticObject(kMoxelClass, "listDirectories", sig, ctx, jni().str("x"));
  EXPECT_EQ(caught(), mx("listDirectories (to array)", -255));
}

TEST_F(Entries, AnEntryWithoutValues) {
  seedPeople();
  jobject entry = readInto(contextAt("unit"), make("tarvex/moxel/MXEntry", "()V"));
  ASSERT_EQ(caught(), none());
  // An entry that was read but has no values still holds a raw buffer. That sets it apart from one
  // never read or already cleaned up, where the buffer is null.
  EXPECT_NE(jni().callObject(entry, "getRawBuffer", "()[B"), nullptr);  // one empty segment kept
  EXPECT_EQ(valueCount(entry), 0);
  // With a count of 0 even the first position is past the end, and the answer is null, not an
  // exception.
  EXPECT_EQ(valueAt(entry, 1), nullptr);
  EXPECT_EQ(caught(), none());
  // Searching an entry with no values at all throws with code 56797. An entry that has values but
  // lacks the name gives 0 instead.
  find(entry, "CN");
  EXPECT_EQ(caught(), mx("findValue", 56797));
  cleanup(entry);
  // cleanup also clears the raw buffer in the Java object, so the object no longer refers to the
  // chain it gave up.
  EXPECT_EQ(jni().callObject(entry, "getRawBuffer", "()[B"), nullptr);
}

TEST_F(Entries, PositionsInAnEntry) {
  seedPeople();
  jobject entry = readInto(contextAt("alice"), make("tarvex/moxel/MXEntry", "()V"));
  ASSERT_EQ(caught(), none());
  EXPECT_EQ(valueCount(entry), 3);
  // Valid positions here are 1 to 3. The neighbours on both sides, 0 and 4, give null.
  EXPECT_EQ(valueAt(entry, 0), nullptr);
  EXPECT_EQ(valueAt(entry, 4), nullptr);
  EXPECT_EQ(textField(valueAt(entry, 3), "string"), "Smith");
  EXPECT_EQ(find(entry, "sURNAME"), 3);  // case ignored
  EXPECT_EQ(find(entry, "CN"), 1);
  // A missing name is an ordinary answer of 0, and the check below confirms that nothing was
  // thrown.
  EXPECT_EQ(find(entry, "Title"), 0);
  EXPECT_EQ(caught(), none());
  find(entry, nullptr);
  EXPECT_EQ(caught(), npe("findValue"));
  // A second read replaces the values, freeing the first chain.
  jobject first = jni().callObject(entry, "getRawBuffer", "()[B");
  readInto(contextAt("bob"), entry);
  // bob has only a Surname. A count of 4 would mean that his value had been added to alice's
  // three.
  EXPECT_EQ(valueCount(entry), 1);
  jobject stale = make("tarvex/moxel/MXEntry", "()V");
  // The count of 3 was right for these bytes, and position 1 lies within it. The refusal can
  // therefore only come from the chain they refer to, which the second read freed.
  jni().callVoid(stale, "setRawBufferAndCount", "([BI)V", first, static_cast<jint>(3));
  valueAt(stale, 1);
  EXPECT_EQ(caught(), iae("getValueAtCursor"));
  cleanup(entry);
  // The first cleanup left a null raw buffer, which makes the second one a quiet no-op and not an
  // error.
  cleanup(entry);  // nothing held: nothing to do
  EXPECT_EQ(caught(), none());
}

TEST_F(Entries, ForgedAndStaleRawBuffersAreRefused) {
  seedPeople();
  jobject entry = readInto(contextAt("alice"), make("tarvex/moxel/MXEntry", "()V"));
  jobject raw = jni().callObject(entry, "getRawBuffer", "()[B");
  jobject copy = make("tarvex/moxel/MXEntry", "()V");
  // Two Java objects now hold the same bytes for one chain. Only the first is cleaned up, which
  // leaves the copy with a reference to a freed chain.
  jni().callVoid(copy, "setRawBufferAndCount", "([BI)V", raw, static_cast<jint>(3));
  cleanup(entry);
  EXPECT_EQ(valueAt(copy, 1), nullptr);  // the freed chain's id is no longer live
  EXPECT_EQ(caught(), iae("getValueAtCursor"));
  // Cleaning up the copy must be refused as well, or the same chain would be freed twice.
  cleanup(copy);
  EXPECT_EQ(caught(), iae("cleanup"));
  struct Case {
    std::string bytes;
  } cases[] = {{std::string(8, '\x7f')}, {std::string(4, '\x01')}, {std::string("\x05\0\0\0\0\0\0\0", 8)}};
  // Two eight-byte buffers that match no live chain, and one of only four bytes. The explicit
  // length of 8 in the last case keeps its zero bytes, where a plain literal would end at the
  // first.
  for (const Case& c : cases) {
    // Each pass replaces the bytes of the one before. The count of 1 keeps the entry from looking
    // empty, which would be a different error.
    jni().callVoid(copy, "setRawBufferAndCount", "([BI)V", jni().byteArray(c.bytes), static_cast<jint>(1));
    find(copy, "CN");
    EXPECT_EQ(caught(), iae("findValue"));
  }
}

TEST_F(Entries, ReadsIntoArraysAndCallbacks) {
  seedPeople();
  jobject ctx = contextAt("alice");
  jobject filter = make("tarvex/moxel/MXReadFilter", "()V");
  // The names are in the reverse of the stored order on purpose: the result is expected to begin
  // with Surname, so it follows the filter and not the entry.
  setObject(filter, "attributeNames", "[Ljava/lang/String;", strings({"Surname", "CN"}));
  jobjectArray values = static_cast<jobjectArray>(jni().callStaticObject(kMoxelClass, "readEntry", kArraySig, ctx,
                                                                          static_cast<jlong>(1), filter));
  ASSERT_EQ(caught(), none());
  ASSERT_EQ(env()->GetArrayLength(values), 2);
  EXPECT_EQ(textField(env()->GetObjectArrayElement(values, 0), "attributeName"), "Surname");
  // The array form offers the library a buffer of 65024 bytes.
  EXPECT_NE(calls("DDCReadToBuffer").at(0).detail.find("size 65024"), std::string::npos);

  jobject cb = callback("MXReadCB", 0);
  // The null filter brings all three values, one call for each, and the callback's result of 0
  // lets the read go on.
  jni().callStaticVoid(kMoxelClass, "readEntry",
                       "(Ltarvex/moxel/MXContext;JLtarvex/moxel/MXReadFilter;Ltarvex/moxel/MXReadCB;)V", ctx,
                       static_cast<jlong>(1), static_cast<jobject>(nullptr), cb);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(callCount(cb), 3);
  EXPECT_TRUE(env()->IsSameObject(callArg(cb, 0, 0), ctx));
  // Call 1 is the second value, alice's Description, whose text is "first".
  EXPECT_EQ(textField(callArg(cb, 1, 1), "string"), "first");
  // A nonzero result ends the read and is its code.
  jobject stop = callback("MXReadCB", 42);
  jni().callStaticVoid(kMoxelClass, "readEntry",
                       "(Ltarvex/moxel/MXContext;JLtarvex/moxel/MXReadFilter;Ltarvex/moxel/MXReadCB;)V", ctx,
                       static_cast<jlong>(1), static_cast<jobject>(nullptr), stop);
  EXPECT_EQ(caught(), mx("readEntry (CB)", 42));
  // Three values were there to deliver, but the first nonzero result stopped the read after one
  // call.
  EXPECT_EQ(callCount(stop), 1);

  // The scripted reply takes the place of the store's answer, and its error code has to reach the
  // exception unchanged.
  dirserver::scriptReply("DDCReadToBuffer", dirserver::Reply{-601, {}});
  jni().callStaticObject(kMoxelClass, "readEntry", kArraySig, ctx, static_cast<jlong>(1), static_cast<jobject>(nullptr));
  EXPECT_EQ(caught(), mx("readEntry (MXValue[] form)", -601));
  // Here the library reports success and a value count of 5000, so the -255 expected below comes
  // from the native's own check of the count.
  dirserver::scriptReply("DDCReadToBuffer", dirserver::Reply{0, {le32(5000)}});
  jni().callStaticObject(kMoxelClass, "readEntry", kArraySig, ctx, static_cast<jlong>(1), static_cast<jobject>(nullptr));
  EXPECT_EQ(caught(), mx("readEntry (MXValue[] form)", -255));  // more values than a segment holds
}

TEST_F(Entries, ReadIntoAnEntryFailures) {
  seedPeople();
  jobject ctx = contextAt("alice");
  // As readEntry is overloaded, JNI puts the argument types after a double underscore in the
  // exported name, with _2 for each semicolon. A change to the Java signature changes this name as
  // well.
  auto readEntry = reinterpret_cast<void (*)(JNIEnv*, jclass, jobject, jlong, jobject, jobject)>(native(
      "Java_tarvex_moxel_Moxel_readEntry__Ltarvex_moxel_MXContext_2JLtarvex_moxel_MXReadFilter_2Ltarvex_moxel_MXEntry_2"));
  readEntry(env(), nullptr, ctx, 1, nullptr, make("com/tarvex/testbed/moxel/EntryWithoutCleanup", "()V"));
  EXPECT_EQ(caught(), mx("readEntry (MXEntry form)", -1163015426));
  // Nothing earlier in this test reads through the library, so an empty record shows that the
  // object was refused before any read.
  EXPECT_TRUE(calls("DDCReadToBuffer").empty());
  jobject entry = make("tarvex/moxel/MXEntry", "()V");
  dirserver::scriptReply("DDCReadToBuffer", dirserver::Reply{-603, {}});
  readInto(ctx, entry);
  EXPECT_EQ(caught(), mx("readEntry (MXEntry form)", -603));
  // A failed read leaves the entry as it was, without a raw buffer that would need a cleanup.
  EXPECT_EQ(jni().callObject(entry, "getRawBuffer", "()[B"), nullptr);
  // The program's own copy of the native, whose allocations can fail: the
  // first segment, then the second.
  const size_t live = moxl::LiveChains();
  for (int n = 1; n <= 2; ++n) {
    // Makes allocation number n fail until the end of the loop body. With n = 1 nothing has been
    // allocated yet; with n = 2 the first segment already exists and has to be given back.
    FailAllocation fail(n);
    Java_tarvex_moxel_Moxel_readEntry__Ltarvex_moxel_MXContext_2JLtarvex_moxel_MXReadFilter_2Ltarvex_moxel_MXEntry_2(
        env(), nullptr, ctx, 1, nullptr, entry);
    EXPECT_EQ(caught(), mx("readEntry (MXEntry form)", -1)) << n;
    EXPECT_EQ(jni().callObject(entry, "getRawBuffer", "()[B"), nullptr);
  }
  // Compared with the count taken before the loop, not with zero, so chains from elsewhere do not
  // matter. A higher number would mean that a failed read had left its chain behind.
  EXPECT_EQ(moxl::LiveChains(), live);
  {
    FailAllocation fail(1);
    // The same kind of failure surfaces differently here: the array form throws OutOfMemoryError,
    // while the MXEntry form above throws an MXException with code -1.
    Java_tarvex_moxel_Moxel_readEntry__Ltarvex_moxel_MXContext_2JLtarvex_moxel_MXReadFilter_2(env(), nullptr, ctx, 1,
                                                                                             nullptr);
    EXPECT_EQ(caught(), oom("readEntry (MXValue[] form)"));
  }
  auto readCB = reinterpret_cast<void (*)(JNIEnv*, jclass, jobject, jlong, jobject, jobject)>(native(
      "Java_tarvex_moxel_Moxel_readEntry__Ltarvex_moxel_MXContext_2JLtarvex_moxel_MXReadFilter_2Ltarvex_moxel_MXReadCB_2"));
  // An object without the callback method ends in the same code as the refused entry above,
  // whereas listToCB answers the same object with an IllegalArgumentException.
  readCB(env(), nullptr, ctx, 1, nullptr, make("com/tarvex/testbed/moxel/BareObject", "()V"));
  EXPECT_EQ(caught(), mx("readEntry (CB)", -1163015426));
  EXPECT_TRUE(calls("DDCReadToCB").empty());
}

TEST_F(Entries, CompareCreateAndModify) {
  seedPeople();
  jobject ctx = contextAt("alice");
  const char* compareSig = "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXValue;)Z";
  // The store holds "Smith", so a match on "SMITH" shows that case is ignored for this syntax.
  EXPECT_TRUE(jni().callStaticBoolean(kMoxelClass, "compareAttribute", compareSig, ctx, ciValue("Surname", "SMITH")));
  EXPECT_FALSE(jni().callStaticBoolean(kMoxelClass, "compareAttribute", compareSig, ctx, ciValue("Surname", "Jones")));
  EXPECT_EQ(calls("DDCCompareAttribute").size(), 2u);
  EXPECT_FALSE(jni().callStaticBoolean(kMoxelClass, "compareAttribute", compareSig, ctx, static_cast<jobject>(nullptr)));
  EXPECT_EQ(calls("DDCCompareAttribute").size(), 2u);  // a null value: false, no call
  EXPECT_EQ(caught(), none());

  const char* createSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;[Ltarvex/moxel/MXValue;)V";
  jobject parent = contextAt("");
  // An empty value array is no error: the native returns without calling the library.
  jni().callStaticVoid(kMoxelClass, "createEntry", createSig, parent, jni().str("carol"), objects("tarvex/moxel/MXValue", {}));
  EXPECT_TRUE(calls("DDCCreateEntry").empty());  // nothing to create from
  jni().callStaticVoid(kMoxelClass, "createEntry", createSig, parent, jni().str("CN=carol"),
                       objects("tarvex/moxel/MXValue", {ciValue("Surname", "Brown"), nullptr}));
  ASSERT_EQ(caught(), none());
  made("carol");
  ASSERT_EQ(calls("DDCCreateEntry").size(), 1u);
  EXPECT_EQ(calls("DDCCreateEntry")[0].arg("count")->number(), 1u);  // (v, null): one record
  // The RDN goes to the library as given, with its CN= part, although the new entry is then found
  // under plain "carol".
  EXPECT_EQ(calls("DDCCreateEntry")[0].arg("rdn")->text(), "CN=carol");
  std::vector<dirstore::Value> stored;
  // Read back from the store directly, so the result does not depend on the natives being tested.
  EXPECT_EQ(dirserver::admin::values(at("carol"), "Surname", &stored), 0);
  EXPECT_EQ(stored.size(), 1u);

  jobject bad = ciValue("Surname", "x");
  // The faulty value stands first, so the single change recorded below also shows that skipping it
  // does not lose the value after it.
  setInt(bad, "syntax", 99);  // no syntax: not counted, not sent
  jni().callStaticVoid(kMoxelClass, "modifyEntry", "(Ltarvex/moxel/MXContext;[Ltarvex/moxel/MXValue;)V", ctx,
                       objects("tarvex/moxel/MXValue", {bad, ciValue("Description", "second", 2)}));
  EXPECT_EQ(caught(), none());
  EXPECT_NE(calls("DDCModifyEntry").at(0).detail.find(" changes 1"), std::string::npos);
  jni().callStaticVoid(kMoxelClass, "modifyEntry", "(Ltarvex/moxel/MXContext;[Ltarvex/moxel/MXValue;)V", ctx,
                       static_cast<jobject>(nullptr));
  // A null array makes no call, so the count stays at the one from above.
  EXPECT_EQ(calls("DDCModifyEntry").size(), 1u);
  {
    FailAllocation fail(1);  // the records, in the program's own copy of the native
    Java_tarvex_moxel_Moxel_modifyEntry(env(), nullptr, ctx,
                                        objects("tarvex/moxel/MXValue", {ciValue("Description", "third", 2)}));
    EXPECT_EQ(caught(), oom("modifyEntry"));
  }
  // Still one call: when the records cannot be allocated, nothing is sent to the library.
  EXPECT_EQ(calls("DDCModifyEntry").size(), 1u);
}

TEST_F(Entries, RenameMoveRemove) {
  seedPeople();
  jobject ctx = contextAt("bob");
  jni().callStaticVoid(kMoxelClass, "modifyRDN", "(Ltarvex/moxel/MXContext;Ljava/lang/String;Z)V", ctx,
                       jni().str("robert"), static_cast<jboolean>(JNI_TRUE));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(calls("DDCModifyRDN").at(0).arg("deleteOld")->number(), 1u);
  // Looked up by id: the rename changes the name of the entry but not its id.
  EXPECT_EQ(dirserver::admin::nameOf(bob_), at("robert"));
  // Puts the old name back, since ctx was made for "bob" and the rest of the test goes on using
  // it.
  dirserver::admin::renameEntry(at("robert"), "bob");
  jni().callStaticVoid(kMoxelClass, "modifyRDN", "(Ltarvex/moxel/MXContext;Ljava/lang/String;Z)V", ctx,
                       static_cast<jobject>(nullptr), static_cast<jboolean>(JNI_FALSE));
  EXPECT_EQ(caught(), npe("modifyRDN"));
  // A class name of 258 characters is too long and is refused in the native itself, unlike the
  // unknown class below, which fails in the library with the library's code.
  jni().callStaticVoid(kMoxelClass, "mutateEntry", "(Ltarvex/moxel/MXContext;ZLjava/lang/String;)V", ctx,
                       static_cast<jboolean>(JNI_TRUE), jni().str(std::string(258, 'c')));
  EXPECT_EQ(caught(), iae("mutateEntry"));
  jni().callStaticVoid(kMoxelClass, "mutateEntry", "(Ltarvex/moxel/MXContext;ZLjava/lang/String;)V", ctx,
                       static_cast<jboolean>(JNI_TRUE), jni().str("No Such Class"));
  EXPECT_EQ(caught(), mx("mutateEntry", DDS_ERR_NO_SUCH_CLASS));
  // Only the unknown class was sent; the name that was too long never left the native.
  EXPECT_EQ(calls("DDCMutateEntry").size(), 1u);

  // Java passes the flags as a long, but the library takes 32 bits. Of 0x100000007 only the low
  // half, 7, arrives.
  jni().callStaticVoid(kMoxelClass, "moveEntry", "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXContext;JLjava/lang/String;)V",
                       ctx, contextAt("unit"), static_cast<jlong>(0x100000007LL), static_cast<jobject>(nullptr));
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(calls("DDCMoveEntry").size(), 1u);
  EXPECT_EQ(calls("DDCMoveEntry")[0].arg("flags")->number(), 7u);
  // A null new name reaches the library as an absent argument, not as an empty text.
  EXPECT_FALSE(calls("DDCMoveEntry")[0].arg("newRDN")->present);

  // The loser's id is cut to 32 bits in the same way: 0x1000000FF becomes 0xFF.
  jni().callStaticVoid(kMoxelClass, "mergeEntries", "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXTimestamp;J)V", ctx,
                       stamp(77, 2, 3), static_cast<jlong>(0x1000000FFLL));
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(calls("DDCMergeEntries").at(0).arg("loserID")->number(), 0xFFu);
  jni().callStaticVoid(kMoxelClass, "removeAttribute", "(Ltarvex/moxel/MXContext;Ljava/lang/String;)V", ctx,
                       static_cast<jobject>(nullptr));
  EXPECT_TRUE(calls("DDCRemoveAttribute").empty());  // no name: nothing to do
  jni().callStaticVoid(kMoxelClass, "removeAttribute", "(Ltarvex/moxel/MXContext;Ljava/lang/String;)V", ctx,
                       jni().str("Surname"));
  EXPECT_EQ(caught(), none());
  jni().callStaticVoid(kMoxelClass, "resendEntry", "(Ltarvex/moxel/MXContext;)V", ctx);
  jni().callStaticVoid(kMoxelClass, "removeEntry", "(Ltarvex/moxel/MXContext;)V", contextAt("unit"));
  EXPECT_EQ(caught(), none());
  uint32_t gone = 0;
  // The store is asked directly whether the name still resolves; gone is only there to receive an
  // id.
  EXPECT_EQ(dirserver::admin::resolve(at("unit"), &gone), DDS_ERR_NO_SUCH_ENTRY);
  jni().callStaticVoid(kMoxelClass, "removeEntry", "(Ltarvex/moxel/MXContext;)V", contextAt("alice"));
  EXPECT_EQ(caught(), none());
  jni().callStaticVoid(kMoxelClass, "removeEntry", "(Ltarvex/moxel/MXContext;)V", static_cast<jobject>(nullptr));
  // A null context is a NullPointerException, in contrast to the null attribute name above, which
  // is simply ignored.
  EXPECT_EQ(caught(), npe("removeEntry"));
}

}  // namespace
}  // namespace moxltest
