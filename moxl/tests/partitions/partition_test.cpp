// Partition natives: information records, lists (array and callback), the
// entry count and the operations.
#include <string>
#include <vector>

#include "directory_test.h"

namespace moxltest {
namespace {

using dirserver::Image;

// JNI finds a method by its exact descriptor text, so these strings have to match the Java
// declarations: J stands for a Java long, a leading bracket for an array.
constexpr const char* kInfoSig = "(Ltarvex/moxel/MXContext;Ljava/lang/String;)Ltarvex/moxel/MXPartitionInfo;";
// Two listPartitions methods share one name. This descriptor selects the one that returns an
// array; the callback one has its own further down.
constexpr const char* kListSig = "(Ltarvex/moxel/MXContext;JLjava/lang/String;)[Ltarvex/moxel/MXPartitionInfo;";
constexpr const char* kStamp = "Ltarvex/moxel/MXTimestamp;";

// Tests here play both ends of the bridge: they script the directory library's reply as raw bytes,
// call the Java static method, then compare the Java object or exception and the arguments the
// library recorded. A reply has to be scripted before the call that uses it, and several replies
// are used in the order they were scripted.
class Partitions : public DirectoryTest {
 protected:
  // A failure is left for the test to read with caught(). The fixed server name "S" is what the
  // recorded serverDN is compared with.
  jobject info(jobject ctx) { return jni().callStaticObject(kMoxel, "getPartitionInfo", kInfoSig, ctx, jni().str("S")); }
  // Seconds, replica number and event of a time stamp field; -1s when null.
  std::vector<jlong> stampOf(jobject object, const char* field) {
    // An absent stamp and a stamp of zeros must stay distinguishable, so null gives -1 three times
    // while a present stamp may give zeros.
    jobject ts = objectField(object, field, kStamp);
    if (ts == nullptr) return {-1, -1, -1};
    jobject date = objectField(ts, "seconds", "Ljava/util/Date;");
    // Date counts milliseconds: 4000000000 seconds come back from getTime as 4000000000000 and are
    // divided down again.
    return {callLong(date, "getTime", "()J") / 1000, intField(ts, "replicaNumber"), intField(ts, "event")};
  }
  jboolean busy(jobject object) {
    jclass c = env()->GetObjectClass(object);
    return env()->GetBooleanField(object, env()->GetFieldID(c, "partitionBusy", "Z"));
  }
};

// A record of the fields word and its slots (pointer slots are added by the caller).
void record(Image& img, std::initializer_list<uint32_t> words) {
  // No padding is added, so a caller that puts another record behind this one has to call align()
  // first.
  for (uint32_t w : words) img.u32(w);
}

// The first word of a record is a bit mask of the fields that follow, packed with no gap for those
// left out. Fields the mask does not name must show as null, zero or false in Java.
TEST_F(Partitions, RecordsHoldTheFieldsTheirWordNames) {
  jobject ctx = newContext();
  {
    Image img;
    // 0x41 sets bits 0 and 6. The one slot behind it is the partition name; bit 0 has no slot of
    // its own.
    img.u32(0x41);
    const size_t dn = img.slot();
    // The slot is reserved before the text is appended, so the pointer stays directly behind the
    // mask. The relocations go along with the bytes because this reply holds a pointer; the
    // replies below without one pass an empty list.
    img.point(dn, img.text(u"OU=Sales.O=Tarvex"));
    dirserver::scriptReply("DDCGetPartitionInfo", dirserver::Reply{0, {img.bytes(), img.relocations()}});
    jobject p = info(ctx);
    EXPECT_EQ(caught(), none());
    EXPECT_EQ(textField(p, "partitionDN"), "OU=Sales.O=Tarvex");
    EXPECT_EQ(longField(p, "partitionID"), 0);
    EXPECT_EQ(intField(p, "replicaType"), 0);
    EXPECT_FALSE(busy(p));
    EXPECT_EQ(stampOf(p, "modTime"), (std::vector<jlong>{-1, -1, -1}));
    EXPECT_EQ(stampOf(p, "purgeTime"), (std::vector<jlong>{-1, -1, -1}));
  }
  struct Case {
    // 0x109 sets bits 0, 3 and 8: two words of modification stamp, then the busy slot. 3 | 9 << 16
    // is 0x00090003, replica in the low half and event in the high half. The 0x11 row has seconds
    // alone, so replica and event are 0, and 4000000000 must stay positive although it is above
    // 2147483647.
    std::vector<uint32_t> words;
    std::vector<jlong> mod, purge;
    bool busy;
  } cases[] = {
      // flags, time stamp (seconds, replica 3 | event 9 << 16), busy slot
      {{0x109, 1000, 3 | (9u << 16), 0x01}, {1000, 3, 9}, {-1, -1, -1}, true},
      {{0x109, 1000, 3 | (9u << 16), 0xFF00}, {1000, 3, 9}, {-1, -1, -1}, false},  // only the first byte counts
      {{0x11, 4000000000u}, {-1, -1, -1}, {4000000000LL, 0, 0}, false},
  };
  for (const Case& c : cases) {
    Image img;
    for (uint32_t w : c.words) img.u32(w);
    dirserver::scriptReply("DDCGetPartitionInfo", dirserver::Reply{0, {img.bytes(), {}}});
    jobject p = info(ctx);
    EXPECT_EQ(caught(), none());
    EXPECT_EQ(stampOf(p, "modTime"), c.mod) << c.words[0];
    EXPECT_EQ(stampOf(p, "purgeTime"), c.purge) << c.words[0];
    // 0xFF00 is not zero but its low byte is, so a reader that tested the whole word would fail
    // the second row.
    EXPECT_EQ(busy(p), c.busy ? JNI_TRUE : JNI_FALSE) << c.words[1];
    EXPECT_EQ(objectField(p, "partitionDN", "Ljava/lang/String;"), nullptr);
  }
  // Numbers: ids sign-extended, state and type as they are.
  Image img;
  // 0xA7 sets bits 0, 1, 2, 5 and 7, so four words follow the mask. 0xFFFFFFFF turns into -1 here,
  // unlike the seconds above, which are widened without sign.
  record(img, {0xA7, 0xFFFFFFFFu, 81, 7, 5});
  dirserver::scriptReply("DDCGetPartitionInfo", dirserver::Reply{0, {img.bytes(), {}}});
  jobject p = info(ctx);
  EXPECT_EQ(caught(), none());
  EXPECT_EQ(longField(p, "partitionID"), -1);
  EXPECT_EQ(intField(p, "replicaState"), 81);
  EXPECT_EQ(longField(p, "localPartitionID"), 7);
  EXPECT_EQ(intField(p, "replicaType"), 5);
  // Earlier requests of this test are in the list too, so the newest is taken; the assertion keeps
  // back() off an empty vector.
  auto recorded = calls("DDCGetPartitionInfo");
  ASSERT_FALSE(recorded.empty());
  // 511 is 0x1FF, the nine lowest mask bits.
  EXPECT_EQ(recorded.back().arg("fields")->number(), 511u);
  EXPECT_EQ(recorded.back().arg("bufferSize")->number(), 64512u);
  EXPECT_EQ(recorded.back().arg("serverDN")->text(), "S");

  dirserver::scriptReply("DDCGetPartitionInfo", dirserver::Reply{-672, {}});
  EXPECT_EQ(info(ctx), nullptr);
  EXPECT_EQ(caught(), mx("getPartitionInfo", -672));
}

// Requests are repeated until a reply brings no records, so two scripted batches make three
// requests. Records carry no length: the next one is found by walking the fields of the mask and
// then aligning.
TEST_F(Partitions, ListsGatherEveryBatchInOrder) {
  jobject ctx = newContext();
  // Batch one: a record with a field bit the bridge does not know (one
  // slot, passed over), then one with a name; batch two: three ids.
  Image first;
  // Bit 31 is set besides bits 0 and 1, and 0xEEEE is its slot. A reader that ignored the bit
  // without stepping over that word would lose its place and misread the second record.
  record(first, {0x80000003u, 1, 0xEEEE});
  first.align();
  first.u32(0x43);
  first.u32(2);
  const size_t dn = first.slot();
  first.point(dn, first.text(u"O=Tarvex"));
  first.align();
  Image second;
  for (uint32_t id : {3u, 4u, 5u}) {
    record(second, {0x3, id});
    second.align();
  }
  scriptImage("DDCListPartitionsToBuffer", first, 2);
  scriptImage("DDCListPartitionsToBuffer", second, 3);
  // The flags are a Java long but the library takes 32 bits: 0x100000006 loses its upper half and
  // arrives as 6.
  jobject list = jni().callStaticObject(kMoxel, "listPartitions", kListSig, ctx, jlong{0x100000006}, jni().str("S1"));
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(length(list), 5);
  // Ids 1 to 5 in a row show that order holds inside a batch and across the two.
  for (jsize i = 0; i < 5; ++i) EXPECT_EQ(longField(at(list, i), "partitionID"), i + 1);
  EXPECT_EQ(textField(at(list, 1), "partitionDN"), "O=Tarvex");
  auto recorded = calls("DDCListPartitionsToBuffer");
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].arg("flags")->number(), 6u);
  EXPECT_EQ(recorded[0].arg("fields")->number(), 511u);
  EXPECT_EQ(recorded[0].arg("serverDN")->text(), "S1");

  // Counts past the segment, and errors.
  scriptImage("DDCListPartitionsToBuffer", second, 64512 / 4 + 1);
  // A record needs at least its 4-byte mask, so 64512 bytes hold at most 16128. The scripted count
  // of 16129 cannot be true and ends in -255.
  jni().callStaticObject(kMoxel, "listPartitions", kListSig, ctx, jlong{0}, jni().str("S1"));
  EXPECT_EQ(caught(), mx("listPartitions", -255));
  // Records come with this reply as well, yet the error code decides.
  scriptImage("DDCListPartitionsToBuffer", second, 3, -601);
  jni().callStaticObject(kMoxel, "listPartitions", kListSig, ctx, jlong{0}, jni().str("S1"));
  EXPECT_EQ(caught(), mx("listPartitions", -601));
  // Clearing here makes the last check speak for the next two calls alone: a null server and a
  // name of 257 characters.
  dirserver::clearCalls();
  jni().callStaticObject(kMoxel, "listPartitions", kListSig, ctx, jlong{0}, nullptr);
  EXPECT_EQ(caught(), npe("listPartitions"));
  jni().callStaticObject(kMoxel, "listPartitions", kListSig, ctx, jlong{0}, jni().str(std::string(257, 's')));
  EXPECT_EQ(caught(), iae("listPartitions"));
  EXPECT_TRUE(calls("DDCListPartitionsToBuffer").empty());
}

TEST_F(Partitions, CallbackListReceivesEachRecordWithTheServer) {
  jobject ctx = newContext();
  Image img;
  record(img, {0x3, 10});
  img.align();
  // u32() returns the offset it wrote to, 8 here, behind the two words of the first record. The
  // offset table below needs it.
  const size_t second = img.u32(0x3);
  img.u32(11);
  std::u16string server = u"CN=S1";
  // The copy runs one unit past size() to take the terminating zero along: 6 units, 12 bytes.
  std::vector<uint8_t> name(reinterpret_cast<const uint8_t*>(server.c_str()),
                            reinterpret_cast<const uint8_t*>(server.c_str() + server.size() + 1));
  auto script = [&](int code) {
    // Outputs go by position: records, count, relocations, record offsets, server name. A scripted
    // reply serves one call, hence the script() before each call below.
    dirserver::scriptReply("DDCListPartitionsToCB",
                           dirserver::Reply{code,
                                            {img.bytes(), dirserver::outU32(2), img.relocations(),
                                             [&] {
                                               std::vector<uint8_t> o = dirserver::outU32(0);
                                               // The table is one 4-byte offset per record, 0 and
                                               // 8, end to end.
                                               auto b = dirserver::outU32(static_cast<uint32_t>(second));
                                               o.insert(o.end(), b.begin(), b.end());
                                               return o;
                                             }(),
                                             name}});
  };
  constexpr const char* kSig = "(Ltarvex/moxel/MXContext;JLtarvex/moxel/MXPartitionListCB;)V";
  jobject cb = make("tarvex/moxel/MXPartitionListCB", "()V");
  script(0);
  jni().callStaticVoid(kMoxel, "listPartitions", kSig, ctx, jlong{1}, cb);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(callbackCalls(cb), 2);
  // callbackArg takes the call and then the argument, both counted from zero, so call 1 is the
  // second record.
  EXPECT_TRUE(env()->IsSameObject(callbackArg(cb, 1, 0), ctx));
  EXPECT_EQ(jni().text(callbackArg(cb, 1, 1)), "CN=S1");
  EXPECT_EQ(longField(callbackArg(cb, 1, 2), "partitionID"), 11);

  // A result other than 0 stops the list after the first record: the count goes from 2 to 3, not
  // to 4, and the result becomes the error code.
  setIntField(cb, "result", -5);
  script(0);
  jni().callStaticVoid(kMoxel, "listPartitions", kSig, ctx, jlong{1}, cb);
  EXPECT_EQ(caught(), mx("listPartitions (CB)", -5));
  EXPECT_EQ(callbackCalls(cb), 3);
  setIntField(cb, "result", 0);
  // throwAt is compared with the calls this object has had so far. Three are done, so the next
  // one, number 3, throws, and its exception has to arrive unchanged.
  setIntField(cb, "throwAt", 3);
  script(0);
  jni().callStaticVoid(kMoxel, "listPartitions", kSig, ctx, jlong{1}, cb);
  EXPECT_EQ(caught(), java("java.lang.IllegalStateException", "callback 3"));
  EXPECT_EQ(callbackCalls(cb), 4);
}

TEST_F(Partitions, OperationsPassTheirArguments) {
  jobject ctx = newContext();
  constexpr const char* kFlagsSig = "(Ltarvex/moxel/MXContext;J)V";
  // The error text has its own column because it can differ from the method name: joinPartitions
  // reports "joinPartition".
  struct Case {
    const char* method;
    const char* function;
    const char* text;  // the error text
  } flagCalls[] = {
      {"abortPartitionOperation", "DDCAbortPartitionOperation", "abortPartitionOperation"},
      {"joinPartitions", "DDCJoinPartitions", "joinPartition"},
      {"splitPartition", "DDCSplitPartition", "splitPartition"},
      {"repairTimeStamps", "DDCRepairTimeStamps", "repairTimeStamps"},
      {"requestPartitionSync", "DDCRequestPartitionSync", "requestPartitionSync"},
      {"requestSchemaSync", "DDCRequestSchemaSync", "requestSchemaSync"},
  };
  for (const Case& c : flagCalls) {
    jni().callStaticVoid(kMoxel, c.method, kFlagsSig, ctx, jlong{0x100000007});
    EXPECT_EQ(caught(), none());
    auto recorded = calls(c.function);
    ASSERT_EQ(recorded.size(), 1u) << c.method;
    // A function without a flags argument has its number recorded as delay, so the lookup falls
    // back to that name.
    const dirserver::Arg* a = recorded[0].arg("flags") ? recorded[0].arg("flags") : recorded[0].arg("delay");
    EXPECT_EQ(a->number(), 7u) << c.method;
    dirserver::scriptReply(c.function, dirserver::Reply{-670, {}});
    jni().callStaticVoid(kMoxel, c.method, kFlagsSig, ctx, jlong{1});
    EXPECT_EQ(caught(), mx(c.text, -670));
  }
  jni().callStaticVoid(kMoxel, "addReplica", "(Ltarvex/moxel/MXContext;JLjava/lang/String;I)V", ctx, jlong{2},
                       jni().str("CN=S2"), jint{RT_READONLY});
  jni().callStaticVoid(kMoxel, "changeReplicaType", "(Ltarvex/moxel/MXContext;JLjava/lang/String;I)V", ctx, jlong{2},
                       jni().str("CN=S2"), jint{RT_SECONDARY});
  jni().callStaticVoid(kMoxel, "removeReplica", "(Ltarvex/moxel/MXContext;JLjava/lang/String;)V", ctx, jlong{2},
                       jni().str("CN=S2"));
  jni().callStaticVoid(kMoxel, "createOrphanPartition", "(Ltarvex/moxel/MXContext;Ljava/lang/String;)V", ctx,
                       jni().str("O=New"));
  jni().callStaticVoid(kMoxel, "receiveAllUpdates", "(Ltarvex/moxel/MXContext;Ljava/lang/String;)V", ctx,
                       jni().str("CN=S2"));
  jni().callStaticVoid(kMoxel, "removeOrphanPartition", "(Ltarvex/moxel/MXContext;)V", ctx);
  jni().callStaticVoid(kMoxel, "sendAllUpdates", "(Ltarvex/moxel/MXContext;)V", ctx);
  EXPECT_EQ(caught(), none());
  // The Java type constants have to arrive as 2 and 1. at(0) throws when the call is absent
  // instead of reading past the end.
  EXPECT_EQ(calls("DDCAddReplica").at(0).arg("replicaType")->number(), 2u);
  EXPECT_EQ(calls("DDCChangeReplicaType").at(0).arg("replicaType")->number(), 1u);
  EXPECT_EQ(calls("DDCRemoveReplica").at(0).arg("serverDN")->text(), "CN=S2");
  EXPECT_EQ(calls("DDCCreateOrphanPartition").at(0).arg("partitionDN")->text(), "O=New");
  EXPECT_EQ(calls("DDCReceiveAllUpdates").at(0).arg("serverDN")->text(), "CN=S2");
  EXPECT_EQ(calls("DDCRemoveOrphanPartition").size() + calls("DDCSendAllUpdates").size(), 2u);

  // Null names and contexts are refused before any call.
  dirserver::clearCalls();
  jni().callStaticVoid(kMoxel, "addReplica", "(Ltarvex/moxel/MXContext;JLjava/lang/String;I)V", ctx, jlong{2},
                       nullptr, jint{0});
  EXPECT_EQ(caught(), npe("addReplica"));
  jni().callStaticVoid(kMoxel, "sendAllUpdates", "(Ltarvex/moxel/MXContext;)V", nullptr);
  EXPECT_EQ(caught(), npe("sendAllUpdates"));
  // calls() without a name covers the library's functions together, so nothing at all may have
  // been asked.
  EXPECT_TRUE(dirserver::calls().empty());
}

// Read as a signed 32-bit number, 4000000000 would come out as -294967296.
TEST_F(Partitions, EntryCountIsUnsigned) {
  jobject ctx = newContext();
  dirserver::scriptReply("DDCGetPartitionEntryCount", dirserver::Reply{0, {dirserver::outU32(4000000000u)}});
  EXPECT_EQ(callStaticLong(kMoxel, "getPartitionEntryCount", "(Ltarvex/moxel/MXContext;)J", ctx), 4000000000LL);
  EXPECT_EQ(caught(), none());
  // The count of 5 in the failing reply must not hide the error.
  dirserver::scriptReply("DDCGetPartitionEntryCount", dirserver::Reply{-601, {dirserver::outU32(5)}});
  callStaticLong(kMoxel, "getPartitionEntryCount", "(Ltarvex/moxel/MXContext;)J", ctx);
  EXPECT_EQ(caught(), mx("getPartitionEntryCount", -601));
}

}  // namespace
}  // namespace moxltest
