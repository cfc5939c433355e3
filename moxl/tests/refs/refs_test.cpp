// References to an entry (to an array and through a callback) and stream
// attributes.
#include "entries/entry_objects.h"
#include "refs/references.h"

namespace moxltest {
namespace {

// Both readReference methods share a name, so the descriptor decides whether the result is an
// array or goes to a callback.
constexpr const char* kToArraySig =
    "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXReferenceFilter;)[Ltarvex/moxel/MXEntryData;";
constexpr const char* kToCBSig =
    "(Ltarvex/moxel/MXContext;Ltarvex/moxel/MXReferenceFilter;Ltarvex/moxel/MXReadReferenceCB;)V";

// Lowest byte first, as the scripted outputs need it: 0x01020304 becomes 04 03 02 01.
std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// One char becomes one UTF-16 unit, which is right for ASCII text such as the names used here.
std::u16string utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Answers come from entries stored in the test server, not from hand-built images: a read at alice
// has to find dave and erin, a read at bob finds frank. Replies are scripted just for the
// impossible count and the failure.
class References : public EntryWorld {
 protected:
  // dave and erin name alice as their "Manager"; frank names bob.
  void SetUp() override {
    // The base has to be set up before entries can be added, and the entries come before the
    // values because those name alice and bob.
    EntryWorld::SetUp();
    for (const char* name : {"alice", "bob", "dave", "erin", "frank"}) add("", name);
    text("dave", "Manager", utf16(at("alice")), SYN_DIST_NAME);
    text("erin", "Manager", utf16(at("alice")), SYN_DIST_NAME);
    text("frank", "Manager", utf16(at("bob")), SYN_DIST_NAME);
  }
  // Other filter fields keep what the constructor gives them, so attributeNames stays null unless
  // a test sets it.
  jobject filter(jlong entryFlags) {
    jobject f = make("tarvex/moxel/MXReferenceFilter", "()V");
    setLong(f, "entryFlags", entryFlags);
    return f;
  }
};

TEST_F(References, AllAtOnceInTheLibrarysOrder) {
  jobjectArray refs = static_cast<jobjectArray>(
      jni().callStaticObject(kMoxelClass, "readReference", kToArraySig, contextAt("alice"), filter(0x1000)));
  // A fatal assertion, since refs is not usable after an exception.
  ASSERT_EQ(caught(), none());
  ASSERT_EQ(env()->GetArrayLength(refs), 2);  // both from one segment
  const char* names[] = {"dave", "erin"};
  for (jsize i = 0; i < 2; ++i) {
    jobject data = env()->GetObjectArrayElement(refs, i);
    EXPECT_EQ(textField(objectField(data, "info", "Ltarvex/moxel/MXEntryInfo;"), "entryRDN"), names[i]);
    jobjectArray values = static_cast<jobjectArray>(objectField(data, "values", "[Ltarvex/moxel/MXValue;"));
    ASSERT_EQ(env()->GetArrayLength(values), 1);
    EXPECT_EQ(textField(env()->GetObjectArrayElement(values, 0), "attributeName"), "Manager");
  }
  auto recorded = calls("DDCReadReferenceToBuffer");
  ASSERT_EQ(recorded.size(), 2u);  // the second yields nothing and ends the read
  EXPECT_EQ(recorded[0].arg("bufferSize")->number(), 64512u);
  EXPECT_EQ(recorded[0].arg("replySize")->number(), 64512u);
  EXPECT_TRUE(recorded[0].arg("attributes")->present);  // null names: an empty list, not none
  EXPECT_EQ(recorded[0].arg("attributes")->text(), "");

  jni().callStaticObject(kMoxelClass, "readReference", kToArraySig, contextAt("bob"), static_cast<jobject>(nullptr));
  EXPECT_EQ(caught(), none());
  // Index 2 is the first request of this second read, because the read at alice made two.
  EXPECT_FALSE(calls("DDCReadReferenceToBuffer").at(2).arg("filter?")->present);  // no filter at all
}

TEST_F(References, OneByOneToTheCallback) {
  jobject ctx = contextAt("alice");
  jobject cb = callback("MXReadReferenceCB");
  // With 0x2 the info object gets its entry ID and nothing else, which the setters check below
  // shows.
  jobject f = filter(0x2);
  setObject(f, "attributeNames", "[Ljava/lang/String;", strings({"Manager"}));
  jni().callStaticVoid(kMoxelClass, "readReference", kToCBSig, ctx, f, cb);
  EXPECT_EQ(caught(), none());
  ASSERT_EQ(callCount(cb), 2);
  EXPECT_TRUE(env()->IsSameObject(callArg(cb, 1, 0), ctx));
  EXPECT_EQ(setters(objectField(callArg(cb, 1, 1), "info", "Ltarvex/moxel/MXEntryInfo;")), "EntryID");
  EXPECT_EQ(calls("DDCReadReferenceToCB").at(0).arg("attributes")->text(), "Manager");
  // The callback's result 3 ends the read and becomes the error code, under the text with "(CB)".
  jni().callStaticVoid(kMoxelClass, "readReference", kToCBSig, ctx, f, callback("MXReadReferenceCB", 3));
  EXPECT_EQ(caught(), mx("readReference (CB)", 3));
  // A callback object without the method: no call, nothing of the bridge's own.
  dirserver::clearCalls();
  // The native is called through its exported symbol because BareObject does not fit the callback
  // type in the Java signature. In such a name the part after the double underscore is the
  // argument list, with _2 for a semicolon.
  auto toCB = reinterpret_cast<void (*)(JNIEnv*, jclass, jobject, jobject, jobject)>(native(
      "Java_tarvex_moxel_Moxel_readReference__Ltarvex_moxel_MXContext_2Ltarvex_moxel_MXReferenceFilter_2Ltarvex_"
      "moxel_MXReadReferenceCB_2"));
  toCB(env(), nullptr, ctx, f, make("com/tarvex/testbed/moxel/BareObject", "()V"));
  EXPECT_EQ(caught().cls, "java.lang.NoSuchMethodError");
  EXPECT_TRUE(calls("DDCReadReferenceToCB").empty());
}

TEST_F(References, CountsPastTheSegmentAndBadFilters) {
  jobject ctx = contextAt("alice");
  // A reference is taken to need at least 48 bytes, so 64512 bytes hold 1344. The reply claims
  // 1345 and has no records behind the count, yet must end in -255 and not in a read past the
  // data.
  dirserver::scriptReply("DDCReadReferenceToBuffer", dirserver::Reply{0, {le32(64512 / 48 + 1)}});
  jni().callStaticObject(kMoxelClass, "readReference", kToArraySig, ctx, static_cast<jobject>(nullptr));
  EXPECT_EQ(caught(), mx("readReference", -255));
  dirserver::scriptReply("DDCReadReferenceToBuffer", dirserver::Reply{-601, {}});
  jni().callStaticObject(kMoxelClass, "readReference", kToArraySig, ctx, static_cast<jobject>(nullptr));
  EXPECT_EQ(caught(), mx("readReference", -601));
  dirserver::clearCalls();
  auto toArray = reinterpret_cast<jobject (*)(JNIEnv*, jclass, jobject, jobject)>(
      native("Java_tarvex_moxel_Moxel_readReference__Ltarvex_moxel_MXContext_2Ltarvex_moxel_MXReferenceFilter_2"));
  // An object without the filter's fields is refused while it is converted, so the error names the
  // conversion and the library is not asked.
  toArray(env(), nullptr, ctx, make("com/tarvex/testbed/moxel/BareObject", "()V"));
  EXPECT_EQ(caught(), iae("GetDDCReferenceFilter"));
  EXPECT_TRUE(calls("DDCReadReferenceToBuffer").empty());
}

// Read, write and close take a context and no handle, so the open stream belongs to the context.
// Tests therefore open first and use the same context object up to close.
class Streams : public EntryWorld {
 protected:
  jlong open(jobject ctx, const std::string& name, jint mode) {
    return env()->CallStaticLongMethod(jni().cls(kMoxelClass), method("openStream", "(Ltarvex/moxel/MXContext;Ljava/lang/String;I)J"),
                                       ctx, jni().str(name), mode);
  }
  // readStream and writeStream have the same descriptor, so one helper serves both by name.
  jlong io(const char* name, jobject ctx, jlong position, jlong size, jbyteArray buffer) {
    return env()->CallStaticLongMethod(jni().cls(kMoxelClass), method(name, "(Ltarvex/moxel/MXContext;JJ[B)J"), ctx,
                                       position, size, buffer);
  }
  void close(jobject ctx) { jni().callStaticVoid(kMoxelClass, "closeStream", "(Ltarvex/moxel/MXContext;)V", ctx); }
  jmethodID method(const char* name, const char* sig) {
    return env()->GetStaticMethodID(jni().cls(kMoxelClass), name, sig);
  }
};

TEST_F(Streams, WriteThenRead) {
  add("", "doc");
  jobject ctx = contextAt("doc");
  EXPECT_EQ(open(ctx, "Login Script", 3), 0);
  // Three bytes of the six are written at position 2, which leaves two zero bytes in front and a
  // stream of 5.
  EXPECT_EQ(io("writeStream", ctx, 2, 3, jni().byteArray("abcdef")), 3);
  EXPECT_EQ(calls("DDCWriteStream").at(0).arg("buffer")->bytes, std::vector<uint8_t>({'a', 'b', 'c'}));
  jbyteArray in = jni().byteArray("......");
  // Six bytes are asked for and 5 exist, so the last dot of the array must survive. The expected
  // string needs its length given because it starts with zero bytes.
  EXPECT_EQ(io("readStream", ctx, 0, 6, in), 5);
  EXPECT_EQ(jni().bytes(in), std::string("\0\0abc.", 6));
  EXPECT_EQ(io("readStream", ctx, 0, 0, in), 0);  // 0 still calls, with an empty buffer
  EXPECT_EQ(calls("DDCReadStream").size(), 2u);
  EXPECT_EQ(calls("DDCReadStream")[1].arg("buffer?")->number(), 1u);
  close(ctx);
  EXPECT_EQ(caught(), none());
  // open returns the stream's current size: 0 before the write, 5 now.
  EXPECT_EQ(open(ctx, "Login Script", 1), 5);
  close(ctx);
  // The first close ended the stream, so a second one is an error and not a silent no-op.
  close(ctx);
  EXPECT_EQ(caught(), mx("closeStream", DDS_ERR_INVALID_REQUEST));
}

TEST_F(Streams, SizesOutsideTheArrayAndLargeResults) {
  jobject ctx = contextAt("");
  jbyteArray four = jni().byteArray("abcd");
  for (const char* name : {"readStream", "writeStream"}) {
    // The array has 4 bytes. 0x100000000 is the telling size: cut to 32 bits it would be 0 and
    // pass, so the check has to come before narrowing.
    for (jlong size : {5LL, -1LL, 0x100000000LL}) {
      io(name, ctx, 0, size, four);
      EXPECT_EQ(caught(), iae(name)) << name << " " << size;
    }
    // A null array is refused even for size 0.
    io(name, ctx, 0, 0, nullptr);
    EXPECT_EQ(caught(), npe(name));
  }
  EXPECT_TRUE(calls("DDCReadStream").empty());
  EXPECT_TRUE(calls("DDCWriteStream").empty());
  dirserver::scriptReply("DDCReadStream", dirserver::Reply{0, {{}, le32(5)}});
  io("readStream", ctx, 0, 4, four);
  EXPECT_EQ(caught(), mx("readStream", -255));  // more than was asked for
  dirserver::scriptReply("DDCWriteStream", dirserver::Reply{0, {le32(0xFFFFFFF0u)}});
  // The count written is returned without sign and, unlike a read count, is not held against the
  // size asked for. The position keeps its low 32 bits.
  EXPECT_EQ(io("writeStream", ctx, 0x1FFFFFFFFLL, 4, four), 4294967280LL);
  EXPECT_EQ(calls("DDCWriteStream").at(0).arg("position")->number(), 0xFFFFFFFFu);
  dirserver::scriptReply("DDCOpenStream", dirserver::Reply{0, {le32(0x80000000u)}});
  EXPECT_EQ(open(ctx, "s", 1), 2147483648LL);
  // A name of 33 characters is refused before the library, so the one recorded open is that of
  // "s".
  open(ctx, std::string(33, 's'), 1);
  EXPECT_EQ(caught(), iae("openStream"));
  EXPECT_EQ(calls("DDCOpenStream").size(), 1u);
}

}  // namespace
}  // namespace moxltest
